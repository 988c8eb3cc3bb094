/*
 * Keeps one account and its password in a JSON file between runs. Saving protects the password,
 * builds the whole text in memory and then replaces the file in one step; loading parses the file
 * and undoes the protection. Neither direction lets a standard exception out: a failure becomes a
 * console line plus false, or a pair of empty strings.
 */
#include "app/login/saved_login.h"

#include "common/console.h"
#include "common/paths.h"
#include "common/protected_text.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QSaveFile>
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
    // The false turns ASCII escaping off, so Chinese account names stay readable UTF-8. Invalid
    // UTF-8 makes dump throw, which save_login_info reports as a failed save.
    return doc.dump(4, ' ', false);
}

bool save_login_info(const std::string& account, const std::string& password)
{
    try {
        std::string text = saved_login_text(account, protect_password(password));
        // QSaveFile writes to a temporary file and puts it in place only at commit, so a throw
        // before that leaves the previous login untouched.
        QSaveFile file(QString::fromStdU16String(get_login_info_path().u16string()));
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        // The file holds a password: the user alone may read it.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
            throw std::runtime_error(file.errorString().toStdString());
        if (!file.commit())
            throw std::runtime_error(file.errorString().toStdString());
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
        // With an error code exists does not throw; a path that cannot be checked counts as no
        // saved login, without a console line.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            return {"", ""};
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("无法读取 " + path_text(path));
        nlohmann::json doc = nlohmann::json::parse(in);
        if (!doc.is_object())
            throw std::runtime_error("保存的登录信息不是 JSON 对象");
        // A missing key gives an empty string, but a value that is not a string throws and ends in
        // the empty pair below.
        std::string account = doc.value("account", std::string());
        std::string password = unprotect_password(doc.value("password", std::string()));
        return {account, password};
    } catch (const std::exception& e) {
        console_line(std::string("加载登录信息失败: ") + e.what());
        return {"", ""};
    }
}

} // namespace censhuo
