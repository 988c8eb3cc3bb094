#pragma once
// Qt's own texts in Simplified Chinese: the standard buttons of message boxes
// (是/否/取消), the file dialogs and the context menus of text fields. Every program
// with windows loads them at start; where Qt's translation is not installed Qt
// keeps its English texts and nothing is said.

#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;

namespace censhuo {

// Where Qt's translations are looked for, in this order: Qt's own translations
// folder, then "translations" beside the executable (a packaged program's).
QStringList qt_translation_folders();

// Loads qtbase_zh_CN from the first of the folders that has it into the
// application. Returns the translator (owned by the application), or null when
// no folder has a loadable file.
QTranslator* install_qt_translation(QCoreApplication& app, const QStringList& folders = qt_translation_folders());

} // namespace censhuo
