#pragma once
// The last successful vorn login, kept in saved_login.json in the per-user folder
// with the password in protected form.

#include <string>
#include <utility>

namespace censhuo {

// The file's text: {"account": ..., "password": <protected>} pretty-printed with
// four blanks, non-ASCII as itself, no line break after the closing brace.
std::string saved_login_text(const std::string& account, const std::string& protected_password);

// Writes the saved login (readable by the user only, replaced atomically).
// Prints "保存登录信息失败: {error}" and returns false on failure.
bool save_login_info(const std::string& account, const std::string& password);

// (account, password), or ("", "") when there is none or it cannot be read
// (then "加载登录信息失败: {error}" is printed). Never throws.
std::pair<std::string, std::string> load_login_info();

} // namespace censhuo
