#pragma once
// The shop-account store: one mapping of account name to password kept in a small
// binary file (pickle protocol 4 byte layout, so stores written by earlier
// releases keep working; see store_codec.h). Passwords are kept in protected form
// at rest.

#include "base/accounts/ordered_map.h"
#include "base/accounts/store_codec.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace censhuo {
class PasswordProtector;
}

namespace censhuo::account_store {

// The accounts of a store: passwords in clear, in memory only. A marked value that
// cannot be unprotected here (a store copied from another user) is kept as it was
// stored, so that a save writes it back untouched; its password reads as empty.
class Accounts {
public:
    void set(std::string name, std::string password);
    bool erase(std::string_view name);
    const std::string* password(std::string_view name) const { return clear_.find(name); }
    bool contains(std::string_view name) const { return clear_.contains(name); }
    std::vector<std::string> names() const { return clear_.names(); }
    const std::vector<OrderedMap::Entry>& entries() const { return clear_.entries(); }
    std::size_t size() const { return clear_.size(); }
    bool empty() const { return clear_.empty(); }
    void reserve(std::size_t n) { clear_.reserve(n); }
    // Names whose stored value could not be unprotected.
    std::vector<std::string> sealed_names() const;

    // The stored form: every password protected, sealed values unchanged.
    OrderedMap stored_form() const;
    static Accounts from_stored(const OrderedMap& stored);

private:
    friend void save_accounts(const std::filesystem::path& file, const Accounts& accounts);
    friend Accounts load_accounts(const std::filesystem::path& file);
    // One stored entry, in store order (a repeated name: first place, last value).
    void add_stored(std::string_view name, std::string_view stored, PasswordProtector& protector);
    // A line on the error stream for each password that could not be opened.
    void report_sealed(PasswordProtector& protector) const;
    // The store's bytes (encode_mapping(stored_form()) without the copies),
    // handed to sink piece by piece.
    void encode_to(const std::function<void(std::string_view)>& sink, PasswordProtector& protector) const;

    OrderedMap clear_;
    OrderedMap sealed_; // name → stored text that could not be unprotected
};

// A missing file gives no accounts; an unreadable one throws StoreFormatError;
// an unreadable file that cannot even be opened throws StoreFormatError too.
Accounts load_accounts(const std::filesystem::path& file);

// Like load_accounts, but a missing or unreadable file gives no accounts (the
// account windows open empty and leave the file as it is).
Accounts load_accounts_or_empty(const std::filesystem::path& file);

// Protects every password and replaces the file's whole content atomically; the
// file is readable and writable by its owner only. An existing file that is not
// a readable store is first renamed aside (a console line names the new name) so
// that the accounts it may still hold are not lost. Throws StoreWriteError.
void save_accounts(const std::filesystem::path& file, const Accounts& accounts);

// The name an unreadable store is moved to before a save replaces it.
std::filesystem::path kept_aside_name(const std::filesystem::path& file);

} // namespace censhuo::account_store
