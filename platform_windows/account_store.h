#pragma once
// The shop-account store: one mapping of account name to password kept in a small
// binary file (pickle protocol 4 byte layout, so stores written by earlier
// releases keep working). Passwords are kept in protected form at rest.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace censhuo::account_store {

// A file that exists but is not a readable store.
class StoreFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A store that could not be written (the text names the file and the cause).
class StoreWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Name → text pairs in insertion order; names are unique. Setting an existing
// name keeps its place.
class OrderedMap {
public:
    using Entry = std::pair<std::string, std::string>;

    OrderedMap() = default;
    // Entries whose names are already unique (the caller made sure of it).
    static OrderedMap from_unique(std::vector<Entry> entries);

    void set(const std::string& key, std::string value);
    bool erase(const std::string& key);
    const std::string* find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != nullptr; }

    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::vector<std::string> names() const;

    bool operator==(const OrderedMap& other) const = default;

private:
    std::vector<Entry> entries_;
};

// The byte layout, with the stored (already protected or plain) texts as they are.
std::string encode_mapping(const OrderedMap& mapping);
// Throws StoreFormatError for anything that is not a mapping of texts to texts.
OrderedMap decode_mapping(std::string_view bytes);

// The accounts of a store: passwords in clear, in memory only. A marked value that
// cannot be unprotected here (a store copied from another user) is kept as it was
// stored, so that a save writes it back untouched; its password reads as empty.
class Accounts {
public:
    void set(const std::string& name, std::string password);
    bool erase(const std::string& name);
    const std::string* password(const std::string& name) const { return clear_.find(name); }
    bool contains(const std::string& name) const { return clear_.contains(name); }
    std::vector<std::string> names() const { return clear_.names(); }
    const std::vector<OrderedMap::Entry>& entries() const { return clear_.entries(); }
    std::size_t size() const { return clear_.size(); }
    bool empty() const { return clear_.empty(); }
    // Names whose stored value could not be unprotected.
    std::vector<std::string> sealed_names() const;

    // The stored form: every password protected, sealed values unchanged.
    OrderedMap stored_form() const;
    static Accounts from_stored(const OrderedMap& stored);

private:
    OrderedMap clear_;
    OrderedMap sealed_; // name → stored text that could not be unprotected
};

// A missing file gives no accounts; an unreadable one throws StoreFormatError;
// an unreadable file that cannot even be opened throws StoreFormatError too.
Accounts load_accounts(const std::filesystem::path& file);

// Like load_accounts, but a missing or unreadable file gives no accounts (the
// account windows open empty and leave the file as it is).
Accounts load_accounts_or_empty(const std::filesystem::path& file);

// Protects every password and replaces the file's whole content atomically.
// An existing file that is not a readable store is first renamed aside (a console
// line names the new name) so that the accounts it may still hold are not lost.
// Throws StoreWriteError.
void save_accounts(const std::filesystem::path& file, const Accounts& accounts);

// The name an unreadable store is moved to before a save replaces it.
std::filesystem::path kept_aside_name(const std::filesystem::path& file);

} // namespace censhuo::account_store
