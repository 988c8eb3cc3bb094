#pragma once
// Folders the whole program agrees on.

#include <filesystem>
#include <string>

namespace censhuo {

// Folder of the running executable.
std::filesystem::path executable_dir();

// A packaged program carries a marker file "censhuo.package" beside its
// executable; the package's contents are that folder.
bool is_packaged();

// Where module files are looked for when a module is not part of the program:
// the package's folder when packaged, else the current working folder (absolute).
std::filesystem::path resource_folder();
std::filesystem::path get_resource_path(const std::string& relative_path);

// ~/.censhuo_software, created with its parents when missing (throws on failure).
std::filesystem::path user_folder();
std::filesystem::path get_config_path();     // browser_config.json
std::filesystem::path get_login_info_path(); // saved_login.json

// UTF-8 text of a path, for console lines and Qt.
std::string path_text(const std::filesystem::path& p);

} // namespace censhuo
