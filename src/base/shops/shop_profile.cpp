#include "base/shops/shop_profile.h"
#include "base/util/file_write.h"

#include "base/run/run_context.h"
#include "base/util/console.h"
#include "base/util/paths.h"
#include "base/util/stop_request.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace censhuo::shop_profile {
namespace {

constexpr qsizetype kKeyBytes = 32;
constexpr const char* kKeepSessions = "keep_sessions";


constexpr QFile::Permissions kOwnerFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kOwnerFile = QFile::ReadOwner | QFile::WriteOwner;

// Creates the folder when missing and makes it owner-only either way.
void owner_only_folder(const fs::path& folder)
{
    const QString path = qt_path(folder);
    if (!QDir().mkpath(path))
        throw std::runtime_error("无法创建文件夹: " + path_text(folder));
    QFile::setPermissions(path, kOwnerFolder);
}

QByteArray read_key(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error("无法读取店铺浏览器配置的命名密钥: " + in.errorString().toStdString());
    QByteArray key = in.read(kKeyBytes + 1);
    if (key.size() != kKeyBytes)
        throw std::runtime_error("店铺浏览器配置的命名密钥已损坏: " + path.toStdString());
    return key;
}

// The per-user key of the folder names: made once, never replaced, so that every
// process (and every run) finds the same folder for an account.
QByteArray naming_key()
{
    const fs::path folder = profiles_folder();
    const QString path = qt_path(folder / "name.key");
    if (QFile::exists(path))
        return read_key(path);

    QByteArray key(kKeyBytes, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(key.data()),
                                         reinterpret_cast<quint32*>(key.data() + key.size()));
    QTemporaryFile draft(qt_path(folder / "name.key.XXXXXX"));
    if (!draft.open() || draft.write(key) != key.size() || !draft.flush())
        throw std::runtime_error("无法保存店铺浏览器配置的命名密钥: " + draft.errorString().toStdString());
    draft.setPermissions(kOwnerFile);
    draft.close();
    draft.setAutoRemove(false); // a renamed draft would otherwise go with this object
    // A rename that never replaces: when another process made the key first, its
    // key is the one every process uses.
    if (draft.rename(path))
        return key;
    draft.remove();
    return read_key(path);
}

// Quits the browser of a temporary profile and removes the folder, once the last
// reference to the login's page has gone.
struct TemporaryProfileBrowser {
    std::shared_ptr<BrowserPage> page;
    QString folder;
    ~TemporaryProfileBrowser()
    {
        try {
            page->quit();
        } catch (...) {
        }
        page.reset();
        // Helper processes of the browser may still write for a moment.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (QDir(folder).removeRecursively() || !QDir(folder).exists())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        error_line("无法删除临时浏览器配置文件夹: " + folder.toStdString());
    }
};

std::shared_ptr<BrowserPage> launch_temporary(LaunchOptions options)
{
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("censhuo_shop_XXXXXX")));
    if (!dir.isValid())
        throw BrowserError("无法创建临时浏览器配置文件夹: " + dir.errorString().toStdString());
    options.user_data_dir = dir.path().toStdString();
    auto owner = std::make_shared<TemporaryProfileBrowser>();
    owner->page = BrowserPage::launch(options); // on a failure the folder goes with dir
    dir.setAutoRemove(false);
    owner->folder = dir.path();
    return std::shared_ptr<BrowserPage>(owner, owner->page.get());
}

} // namespace

fs::path profiles_folder()
{
    const fs::path folder = user_folder() / "shop_profiles";
    owner_only_folder(folder);
    return folder;
}

fs::path profile_dir(const std::string& platform, const std::string& account)
{
    QByteArray message = QByteArray::fromStdString(platform);
    message.append('\0');
    message.append(QByteArray::fromStdString(account));
    const QByteArray name =
        QMessageAuthenticationCode::hash(message, naming_key(), QCryptographicHash::Sha256).toHex().left(32);
    const fs::path folder = profiles_folder() / name.toStdString();
    owner_only_folder(folder);
    return folder;
}

fs::path setting_path() { return user_folder() / "shop_sessions.json"; }

bool keep_sessions()
{
    std::string problem;
    fs::path file;
    try {
        file = setting_path();
        QFile in(qt_path(file));
        if (!in.exists())
            return true;
        if (!in.open(QIODevice::ReadOnly))
            throw std::runtime_error(in.errorString().toStdString());
        const QByteArray bytes = in.readAll();
        const auto parsed = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!parsed.is_object())
            throw std::runtime_error("不是 JSON 对象");
        const auto it = parsed.find(kKeepSessions);
        if (it == parsed.end())
            return true;
        if (!it->is_boolean())
            throw std::runtime_error(std::string(kKeepSessions) + " 不是 true 或 false");
        return it->get<bool>();
    } catch (const std::exception& e) {
        problem = e.what();
    }
    console_line("⚠️ 无法读取店铺登录会话设置 " + path_text(file) + "（" + problem + "），本次不保留登录会话");
    return false;
}

bool save_keep_sessions(bool keep)
{
    try {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object[kKeepSessions] = keep;
        const std::string text = object.dump(4, ' ', false);
        write_file_atomically(setting_path(), FileAccess::owner_only, text);
        return true;
    } catch (...) {
        return false;
    }
}

std::shared_ptr<BrowserPage> launch(const std::string& platform, const std::string& account, LaunchOptions options)
{
    // Without an account there is nothing to keep a session for: such logins are
    // finished by hand, possibly for different shops.
    if (account.empty() || !keep_sessions())
        return launch_temporary(std::move(options));

    std::string dir;
    try {
        dir = path_text(profile_dir(platform, account));
    } catch (const std::exception& e) {
        console_line(std::string("⚠️ 无法使用该店铺账号的浏览器配置文件夹（") + e.what() + "），本次使用临时配置");
        return launch_temporary(std::move(options));
    }
    options.user_data_dir = dir;
    try {
        return BrowserPage::launch(options);
    } catch (const ProfileInUseError& e) {
        throw ProfileInUseError(e.profile_dir(), e.owner_pid(),
                                "该店铺账号的浏览器正被另一个运行中的程序使用（进程 " + std::to_string(e.owner_pid()) +
                                    "），请等它结束后再登录");
    }
}

std::shared_ptr<BrowserPage> login_in_profile(const std::string& platform, const std::string& account,
                                              LaunchOptions options, const LoginOnPage& login)
{
    stop::throw_if_requested();
    // A browser that cannot start is the caller's to report.
    auto page = launch(platform, account, std::move(options));
    const auto quit_quietly = [&page] {
        try {
            page->quit();
        } catch (...) {
        }
    };
    try {
        auto logged_in = login(page);
        if (!logged_in && run::in_series())
            quit_quietly();
        return logged_in;
    } catch (const stop::Stopped&) {
        quit_quietly();
        throw;
    }
}

} // namespace censhuo::shop_profile
