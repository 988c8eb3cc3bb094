/*
 * Works out the program's folders from the executable's place, the working folder and the user's
 * home. The marker file beside the executable decides whether resources come from the package or
 * the working folder.
 */
#include "base/util/paths.h"

#include "base/platform/files.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QString>

#include <system_error>

namespace fs = std::filesystem;

namespace censhuo {

fs::path executable_dir() { return platform::executable_dir(); }

bool is_packaged()
{
    // With the error code a failed lookup counts as not packaged instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(executable_dir() / "censhuo.package", ec);
}

fs::path resource_folder()
{
    if (is_packaged())
        return executable_dir();
    return fs::absolute(fs::current_path());
}

fs::path get_resource_path(const std::string& relative_path)
{
    // An absolute relative_path would replace the resource folder, as the path operator / does.
    return resource_folder() / fs::u8path(relative_path);
}

fs::path user_folder()
{
    fs::path folder = fs::path(QDir::homePath().toStdU16String()) / ".censhuo_software";
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        fs::create_directories(folder); // throws filesystem_error on failure
    return folder;
}

fs::path get_config_path() { return user_folder() / "browser_config.json"; }

fs::path get_login_info_path() { return user_folder() / "saved_login.json"; }

std::string path_text(const fs::path& p) { return platform::path_text(p); }

} // namespace censhuo
