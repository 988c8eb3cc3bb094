#pragma once
// The shop-account store: one mapping of account name to password kept in a small
// binary file (pickle protocol 4 byte layout, so stores written by earlier
// releases keep working). Passwords are kept in protected form at rest.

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
// name keeps its place and takes the new value. Look-up and insertion take
// constant time (a hash index over the entries); erasing is linear.
class OrderedMap {
public:
    using Entry = std::pair<std::string, std::string>;

    OrderedMap() = default;
    // Entries in order; a repeated name keeps its first place and takes the last value.
    static OrderedMap from_unique(std::vector<Entry> entries);

    // Takes the caller's strings (move them in to spare a copy).
    void set(std::string key, std::string value);
    bool erase(std::string_view key);
    const std::string* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    void reserve(std::size_t n);

    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::vector<std::string> names() const;

    // Same entries in the same order.
    bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }

private:
    // The slot that holds the entry of key, or the empty slot where it would go.
    std::size_t probe(std::string_view key, std::size_t hash) const;
    void rebuild_index(std::size_t capacity);

    // Open addressing with linear probes. A slot holds its entry's index + 1 (0
    // when free) and the upper half of the name's hash, so that a probe rarely
    // has to look at an entry that is not the one sought.
    struct Slot {
        std::uint32_t entry = 0;
        std::uint32_t tag = 0;
    };

    std::vector<Entry> entries_;
    std::vector<Slot> slots_;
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
