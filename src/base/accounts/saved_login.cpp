/*
 * Saves one login as a small JSON file and reads it back, with the password passing through
 * protection on the way out and its reverse on the way in. Both directions catch standard
 * exceptions, print a console line and return a plain failure value.
 */
#include "base/accounts/saved_login.h"
#include "base/util/file_write.h"

#include "base/util/console.h"
#include "base/util/paths.h"
#include "base/util/protected_text.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QString>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace censhuo {

std::string saved_login_text(const std::string& account, const std::string& protected_password)
{
    nlohmann::ordered_json doc;
    doc["account"] = account;
    doc["password"] = protected_password;
    // Indents by four spaces and leaves non-ASCII characters as UTF-8; invalid UTF-8 makes dump
    // throw, which save_login_info reports as a failed save.
    return doc.dump(4, ' ', false);
}

bool save_login_info(const std::string& account, const std::string& password)
{
    try {
        // Protection comes before the write, so if it throws, the earlier file is untouched.
        std::string text = saved_login_text(account, protect_password(password));
        // The file holds a password: the user alone may read it.
        write_file_atomically(get_login_info_path(), FileAccess::owner_only, text);
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("保存登录信息失败: ") + e.what());
        return false;
    }
}

std::pair<std::string, std::string> load_login_info()
{
    try {
        std::filesystem::path path = get_login_info_path();
        std::error_code ec;
        // Nothing saved yet is a normal case and prints nothing.
        if (!std::filesystem::exists(path, ec))
            return {"", ""};
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("无法读取 " + path_text(path));
        nlohmann::json doc = nlohmann::json::parse(in);
        if (!doc.is_object())
            throw std::runtime_error("保存的登录信息不是 JSON 对象");
        // A missing key reads as empty text, while a value of another type throws.
        std::string account = doc.value("account", std::string());
        std::string password = unprotect_password(doc.value("password", std::string()));
        return {account, password};
    } catch (const std::exception& e) {
        console_line(std::string("加载登录信息失败: ") + e.what());
        // A password that cannot be opened drops the account name too.
        return {"", ""};
    }
}

} // namespace censhuo
