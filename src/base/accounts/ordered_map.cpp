/*
 * Stores the pairs in a vector, which gives the order, and finds them through a separate table of
 * slots that point into it by position. Look-ups hash the name and walk the slots; an insertion
 * appends the pair and then fills the free slot the walk ended on. Slots hold positions, so
 * whatever shifts entries must rebuild the table.
 */
#include "base/accounts/ordered_map.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

namespace censhuo::account_store {

namespace {
std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }
std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32); }
} // namespace

// Needs a non-empty table whose size is a power of two, as the mask replaces a modulo, and at
// least one free slot, as only a match or a free slot ends the loop. Low hash bits pick the start
// and the tag holds the upper half, so names sharing a start slot usually differ by tag.
std::size_t OrderedMap::probe(std::string_view key, std::size_t hash) const
{
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot slot = slots_[i];
        if (slot.entry == 0)
            return i;
        if (slot.tag == tag && entries_[slot.entry - 1].first == key)
            return i;
    }
}

void OrderedMap::rebuild_index(std::size_t capacity)
{
    // At most half the slots in use keeps the probes short.
    std::size_t slots = 16;
    // Doubling from 16 keeps the size a power of two: a capacity of 9 gives 32 slots.
    while (slots < 2 * capacity)
        slots *= 2;
    // The table never shrinks, so erasing keeps the room already made.
    slots = std::max(slots, slots_.size());
    slots_.assign(slots, Slot{});
    const std::size_t mask = slots - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        const std::size_t hash = hash_of(entries_[e].first);
        std::size_t i = hash & mask;
        // No name comparison is needed here, since the entries are already unique.
        while (slots_[i].entry != 0)
            i = (i + 1) & mask;
        slots_[i] = Slot{static_cast<std::uint32_t>(e + 1), tag_of(hash)};
    }
}

void OrderedMap::reserve(std::size_t n)
{
    entries_.reserve(n);
    if (2 * n > slots_.size())
        rebuild_index(n);
}

void OrderedMap::set(std::string key, std::string value)
{
    // Grows before probing, because a rebuild would make the found slot stale. The ninth name in
    // 16 slots (18 > 16) asks for a capacity of 16 and gets 32 slots.
    if (2 * (entries_.size() + 1) > slots_.size())
        rebuild_index(std::max<std::size_t>(2 * entries_.size(), entries_.size() + 1));
    const std::size_t hash = hash_of(key);
    const std::size_t i = probe(key, hash);
    if (slots_[i].entry != 0) {
        entries_[slots_[i].entry - 1].second = std::move(value);
        return;
    }
    // Slots store position + 1 in 32 bits, with 0 meaning free, so the count must stay below that
    // range.
    if (entries_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
        throw std::length_error("账号过多");
    // Room that is never written costs no memory, while every growth copies all
    // entries into fresh memory: grow rarely, by a large step.
    if (entries_.size() == entries_.capacity())
        entries_.reserve(std::max<std::size_t>(16, entries_.capacity() * 8));
    entries_.emplace_back(std::move(key), std::move(value));
    slots_[i] = Slot{static_cast<std::uint32_t>(entries_.size()), tag_of(hash)};
}

const std::string* OrderedMap::find(std::string_view key) const
{
    if (slots_.empty())
        return nullptr;
    const Slot slot = slots_[probe(key, hash_of(key))];
    // The pointer aims into the entries: a later set or erase can leave it dangling.
    return slot.entry != 0 ? &entries_[slot.entry - 1].second : nullptr;
}

bool OrderedMap::erase(std::string_view key)
{
    if (slots_.empty())
        return false;
    const Slot slot = slots_[probe(key, hash_of(key))];
    if (slot.entry == 0)
        return false;
    const std::size_t e = slot.entry - 1;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(e));
    // Every later entry moved down by one: index them afresh.
    rebuild_index(entries_.size());
    return true;
}

OrderedMap OrderedMap::from_unique(std::vector<Entry> entries)
{
    OrderedMap out;
    out.reserve(entries.size());
    for (auto& [name, value] : entries)
        out.set(std::move(name), std::move(value));
    return out;
}

std::vector<std::string> OrderedMap::names() const
{
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_)
        out.push_back(entry.first);
    return out;
}

} // namespace censhuo::account_store
