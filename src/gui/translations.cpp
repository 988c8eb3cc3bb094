/*
 * Installs Qt's Simplified Chinese texts from the first folder where loading and installing both
 * succeed, trying the folders in order.
 */
#include "gui/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace censhuo {

QStringList qt_translation_folders()
{
    return {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
}

QTranslator* install_qt_translation(QCoreApplication& app, const QStringList& folders)
{
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder) && QCoreApplication::installTranslator(translator))
            return translator;
        // A translator that failed is freed at once instead of staying with the application until
        // exit.
        delete translator;
    }
    return nullptr;
}

} // namespace censhuo
