#include "base/accounts/account_store.h"
#include "base/util/file_write.h"

#include "base/platform/files.h"
#include "base/util/console.h"
#include "base/util/paths.h"
#include "base/util/protected_text.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace censhuo::account_store {

namespace {

using codec::Encoder;
using codec::FileSource;
using codec::with_memo;

bool file_exists(const std::filesystem::path& file)
{
    std::error_code ec;
    return std::filesystem::exists(file, ec);
}

// What identifies a file's content without reading it: a save checks that the
// file it replaces is a readable store, and one this process has just written or
// read still is, as long as none of these changed.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& file)
{
    std::error_code ec;
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(file, ec);
    if (ec)
        return std::nullopt;
    stamp.modified = std::filesystem::last_write_time(file, ec);
    if (ec)
        return std::nullopt;
    const auto identity = platform::file_identity(file);
    if (!identity)
        return std::nullopt;
    stamp.device = identity->device;
    stamp.inode = identity->inode;
    return stamp;
}

class KnownStores {
public:
    static KnownStores& instance()
    {
        static KnownStores known;
        return known;
    }
    void remember(const std::filesystem::path& file, std::optional<FileStamp> stamp)
    {
        std::lock_guard lock(mutex_);
        if (stamp)
            stamps_[key(file)] = *stamp;
        else
            stamps_.erase(key(file));
    }
    bool unchanged(const std::filesystem::path& file)
    {
        const auto now = stamp_of(file);
        std::lock_guard lock(mutex_);
        const auto it = stamps_.find(key(file));
        return now && it != stamps_.end() && it->second == *now;
    }

private:
    static std::string key(const std::filesystem::path& file)
    {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(file, ec);
        return path_text(ec ? file : absolute.lexically_normal());
    }
    std::mutex mutex_;
    std::unordered_map<std::string, FileStamp> stamps_;
};

} // namespace

// ---------------------------------------------------------------------------
// Accounts

void Accounts::set(std::string name, std::string password)
{
    if (!sealed_.empty())
        sealed_.erase(name);
    clear_.set(std::move(name), std::move(password));
}

bool Accounts::erase(std::string_view name)
{
    sealed_.erase(name);
    return clear_.erase(name);
}

std::vector<std::string> Accounts::sealed_names() const { return sealed_.names(); }

void Accounts::encode_to(const std::function<void(std::string_view)>& sink, PasswordProtector& protector) const
{
    // Each password is protected straight into one reused buffer and copied
    // from there into the encoding.
    const auto& entries = clear_.entries();
    std::size_t text_bytes = 0;
    for (const auto& [name, password] : entries)
        text_bytes += name.size() + kProtectedMarker.size() + (password.size() + 42) / 3 * 4;
    std::string value;
    Encoder(sink).finish(
        entries.size(),
        [&](std::size_t i) {
            const auto& [name, password] = entries[i];
            if (const std::string* sealed = sealed_.empty() ? nullptr : sealed_.find(name))
                return std::pair<std::string_view, std::string_view>(name, *sealed);
            value.clear();
            protector.protect_to(value, password);
            return std::pair<std::string_view, std::string_view>(name, value);
        },
        text_bytes);
}

OrderedMap Accounts::stored_form() const
{
    PasswordProtector protector;
    OrderedMap out;
    out.reserve(clear_.size());
    for (const auto& [name, password] : clear_.entries()) {
        const std::string* sealed = sealed_.empty() ? nullptr : sealed_.find(name);
        out.set(name, sealed ? *sealed : protector.protect(password));
    }
    return out;
}

void Accounts::add_stored(std::string_view name, std::string_view stored, PasswordProtector& protector)
{
    try {
        set(std::string(name), protector.unprotect(stored));
    } catch (const ProtectedTextError&) {
        // Keep the stored value for the next save; the password is not known here.
        clear_.set(std::string(name), std::string());
        sealed_.set(std::string(name), std::string(stored));
    }
}

void Accounts::report_sealed(PasswordProtector& protector) const
{
    for (const auto& [name, stored] : sealed_.entries()) {
        try {
            protector.unprotect(stored);
        } catch (const ProtectedTextError& e) {
            error_line("账号 " + name + " 的密码无法解密，需要重新保存: " + e.what());
        }
    }
}

Accounts Accounts::from_stored(const OrderedMap& stored)
{
    Accounts out;
    PasswordProtector protector;
    out.reserve(stored.size());
    for (const auto& [name, value] : stored.entries())
        out.add_stored(name, value, protector);
    out.report_sealed(protector);
    return out;
}

Accounts load_accounts(const std::filesystem::path& file)
{
    if (!file_exists(file))
        return {};
    const auto stamp = stamp_of(file);
    PasswordProtector protector;
    Accounts out = with_memo([&](bool keep_memo) {
        // Each password is opened straight from the store's bytes as its entry is read.
        FileSource source(file);
        Accounts first;
        first.reserve(source.size() / 96); // an account takes about 120 bytes; room is cheap
        std::unordered_map<std::size_t, std::vector<std::pair<std::string, std::string>>> others;
        const auto result = codec::decode(
            source,
            [&](std::size_t map, std::string_view name, std::string_view value) {
                if (map == 0)
                    first.add_stored(name, value, protector);
                else
                    others[map].emplace_back(name, value);
            },
            keep_memo);
        if (result == 0)
            return first;
        // A store whose result is not its first mapping (no writer of ours makes one).
        Accounts other;
        for (const auto& [name, value] : others[result])
            other.add_stored(name, value, protector);
        return other;
    });
    KnownStores::instance().remember(file, stamp);
    out.report_sealed(protector);
    return out;
}

Accounts load_accounts_or_empty(const std::filesystem::path& file)
{
    try {
        return load_accounts(file);
    } catch (const StoreFormatError&) {
        return {};
    }
}

std::filesystem::path kept_aside_name(const std::filesystem::path& file)
{
    const auto stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    auto candidate = file;
    candidate += ".unreadable-" + stamp;
    for (int n = 2; file_exists(candidate); ++n) {
        candidate = file;
        candidate += ".unreadable-" + stamp + "-" + std::to_string(n);
    }
    return candidate;
}

namespace {

// A file that is there but cannot be read as a store may still hold accounts
// that someone can recover by hand: move it aside rather than overwrite it.
void keep_unreadable_aside(const std::filesystem::path& file)
{
    if (!file_exists(file) || KnownStores::instance().unchanged(file))
        return;
    try {
        with_memo([&](bool keep_memo) {
            FileSource source(file);
            return codec::decode(source, nullptr, keep_memo);
        });
        return;
    } catch (const StoreFormatError& e) {
        const auto aside = kept_aside_name(file);
        std::error_code ec;
        std::filesystem::rename(file, aside, ec);
        if (ec)
            throw StoreWriteError("无法读取的账号文件 " + path_text(file) + " 不能改名保留: " + ec.message());
        console_line("⚠️ 账号文件 " + path_text(file) + " 无法读取 (" + e.what() + ")，已改名保留为 " +
                     path_text(aside));
    }
}

} // namespace

void save_accounts(const std::filesystem::path& file, const Accounts& accounts)
{
    // The key first: a password that cannot be protected leaves every file as it was.
    PasswordProtector protector;
    try {
        std::string probe;
        protector.protect_to(probe, "");
    } catch (const ProtectedTextError& e) {
        throw StoreWriteError(std::string("密码加密失败: ") + e.what());
    }
    keep_unreadable_aside(file);
    KnownStores::instance().remember(file, std::nullopt);
    // The file holds (protected) passwords: the user alone may read it, whatever
    // mode an earlier file had.
    std::uint64_t written = 0;
    try {
        write_file_atomically(file, FileAccess::owner_only, [&](const auto& append) {
            accounts.encode_to(
                [&](std::string_view bytes) {
                    append(bytes);
                    written += bytes.size();
                },
                protector);
        });
    } catch (const FileWriteError& e) {
        throw StoreWriteError(path_text(file) + ": " + e.what());
    } catch (const ProtectedTextError& e) {
        throw StoreWriteError(std::string("密码加密失败: ") + e.what());
    }
    // What is there now is what was just written (unless someone replaced it at
    // this very moment, which its size would most likely tell).
    auto stamp = stamp_of(file);
    if (stamp && stamp->size != written)
        stamp.reset();
    KnownStores::instance().remember(file, stamp);
}

} // namespace censhuo::account_store
