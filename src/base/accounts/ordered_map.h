#pragma once
// The account store's in-memory form: name → text pairs kept in the order they
// were first set, as the store file keeps them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace censhuo::account_store {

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

} // namespace censhuo::account_store
