#include "base/accounts/skip_uploaded_option.h"

#include "base/util/paths.h"

#include <QSettings>
#include <QString>

#include <exception>

namespace censhuo {

namespace {

QString key(const std::string& window) { return QString::fromStdString(window) + QStringLiteral("/skip_uploaded"); }

} // namespace

std::filesystem::path window_options_path() { return user_folder() / "window_options.ini"; }

bool load_skip_uploaded(const std::string& window)
{
    try {
        QSettings settings(QString::fromStdString(path_text(window_options_path())), QSettings::IniFormat);
        return settings.status() == QSettings::NoError && settings.value(key(window), false).toBool();
    } catch (const std::exception&) {
        return false; // no per-user folder: nothing was remembered
    }
}

std::optional<std::string> save_skip_uploaded(const std::string& window, bool on)
{
    try {
        QSettings settings(QString::fromStdString(path_text(window_options_path())), QSettings::IniFormat);
        settings.setValue(key(window), on);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return "无法写入 " + path_text(window_options_path());
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

} // namespace censhuo
