#include "base/util/paths.h"

#include <QDir>
#include <QString>

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace censhuo {

fs::path executable_dir()
{
#if defined(_WIN32)
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return fs::path(buf).parent_path();
#else
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path();
    return exe.parent_path();
#endif
}

bool is_packaged()
{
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

std::string path_text(const fs::path& p)
{
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

} // namespace censhuo
