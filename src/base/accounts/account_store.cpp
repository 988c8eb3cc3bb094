#include "base/accounts/account_store.h"
#include "base/util/file_write.h"

#include "base/platform/files.h"
#include "base/util/console.h"
#include "base/util/paths.h"
#include "base/util/protected_text.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace censhuo::account_store {

// ---------------------------------------------------------------------------
// OrderedMap

namespace {
std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }
std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32); }
} // namespace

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
    while (slots < 2 * capacity)
        slots *= 2;
    slots = std::max(slots, slots_.size());
    slots_.assign(slots, Slot{});
    const std::size_t mask = slots - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        const std::size_t hash = hash_of(entries_[e].first);
        std::size_t i = hash & mask;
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
    if (2 * (entries_.size() + 1) > slots_.size())
        rebuild_index(std::max<std::size_t>(2 * entries_.size(), entries_.size() + 1));
    const std::size_t hash = hash_of(key);
    const std::size_t i = probe(key, hash);
    if (slots_[i].entry != 0) {
        entries_[slots_[i].entry - 1].second = std::move(value);
        return;
    }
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

// ---------------------------------------------------------------------------
// Byte layout

namespace {

enum Tag : unsigned char {
    kProto = 0x80,
    kFrame = 0x95,
    kEmptyDict = 0x7D,
    kMemoize = 0x94,
    kShortText = 0x8C,
    kText = 0x58,
    kMark = 0x28,
    kSetItem = 0x73,
    kSetItems = 0x75,
    kGet = 0x68,
    kLongGet = 0x6A,
    kStop = 0x2E,
};

constexpr std::size_t kFrameTarget = 64 * 1024;   // a frame is closed once it holds this much
constexpr std::size_t kFrameMin = 4;              // smaller frames go out without a header
constexpr std::size_t kBatch = 1000;              // pairs per mark ... setitems batch
constexpr std::size_t kShortLimit = 256;          // texts shorter than this use a 1-byte length
constexpr std::uint64_t kRepeatLimit = 64u << 20; // what memo references may add beyond the file's own texts

// Writes straight into the output: a frame's 9 header bytes are reserved when it
// opens and filled in (or taken out again, for a frame under 4 bytes) when it closes.
// With a sink, whole frames are handed on about every megabyte, so a large store
// never sits in memory twice.
class Encoder {
public:
    using Sink = std::function<void(std::string_view)>;
    explicit Encoder(Sink sink = {}) : sink_(std::move(sink)) {}

    // pair(i) gives the name and stored text of entry i (views that need to
    // last only until the next call); text_bytes is about the sum of their sizes.
    // Returns what was not handed to the sink (everything, without one).
    template <class Pair>
    std::string finish(std::size_t count, const Pair& pair, std::size_t text_bytes)
    {
        const std::size_t estimate = text_bytes + 12 * count + 16;
        out_.reserve(std::min(estimate + estimate / kFrameTarget * 9 + 2 * (count / kBatch + 1),
                              sink_ ? kFlushSize + 2 * kFrameTarget : std::numeric_limits<std::size_t>::max()));
        out_.push_back(static_cast<char>(kProto));
        out_.push_back(4);
        tag(kEmptyDict);
        tag(kMemoize);
        if (count == 1) {
            const auto [key, value] = pair(0);
            text(key);
            text(value);
            tag(kSetItem);
        } else if (count > 1) {
            std::size_t next = 0;
            std::size_t in_batch = 0;
            do {
                tag(kMark);
                in_batch = 0;
                while (next < count && in_batch < kBatch) {
                    const auto [key, value] = pair(next);
                    text(key);
                    text(value);
                    ++next;
                    ++in_batch;
                }
                tag(kSetItems);
            } while (in_batch == kBatch);
        }
        tag(kStop);
        close_frame();
        if (sink_) {
            sink_(out_);
            out_.clear();
        }
        return std::move(out_);
    }

private:
    std::size_t frame_size() const { return out_.size() - frame_start_ - 9; }

    void open_frame()
    {
        if (frame_open_)
            return;
        frame_start_ = out_.size();
        out_.append(9, '\0');
        frame_open_ = true;
    }

    void close_frame()
    {
        if (!frame_open_)
            return;
        frame_open_ = false;
        const std::size_t size = frame_size();
        if (size < kFrameMin) {
            out_.erase(frame_start_, 9);
        } else {
            out_[frame_start_] = static_cast<char>(kFrame);
            for (int i = 0; i < 8; ++i)
                out_[frame_start_ + 1 + i] = static_cast<char>((static_cast<std::uint64_t>(size) >> (8 * i)) & 0xFF);
        }
        if (sink_ && out_.size() >= kFlushSize) {
            sink_(out_);
            out_.clear();
        }
    }

    void tag(unsigned char t)
    {
        open_frame();
        out_.push_back(static_cast<char>(t));
    }

    void text(std::string_view s)
    {
        if (frame_open_ && frame_size() >= kFrameTarget)
            close_frame();
        if (s.size() > std::numeric_limits<std::uint32_t>::max())
            throw StoreWriteError("文本过长，无法写入账号文件");
        char head[5];
        std::size_t head_size = 0;
        if (s.size() >= kShortLimit) {
            head[0] = static_cast<char>(kText);
            for (int i = 0; i < 4; ++i)
                head[1 + i] = static_cast<char>((s.size() >> (8 * i)) & 0xFF);
            head_size = 5;
        } else {
            head[0] = static_cast<char>(kShortText);
            head[1] = static_cast<char>(s.size());
            head_size = 2;
        }
        if (s.size() >= kFrameTarget)
            close_frame(); // a huge text stands outside any frame; its memo tag opens the next one
        else
            open_frame();
        out_.append(head, head_size);
        out_.append(s);
        tag(kMemoize);
    }

    static constexpr std::size_t kFlushSize = 1u << 20;

    Sink sink_;
    std::string out_;
    std::size_t frame_start_ = 0;
    bool frame_open_ = false;
};

// Stored passwords are ASCII; so are many names.
bool ascii_only(std::string_view s)
{
    const char* p = s.data();
    const std::size_t n = s.size();
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, 32);
        any |= w[0] | w[1] | w[2] | w[3];
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        any |= w;
    }
    for (; i < n; ++i)
        any |= static_cast<unsigned char>(p[i]);
    return (any & 0x8080808080808080ULL) == 0;
}

bool valid_utf8(std::string_view s)
{
    if (ascii_only(s))
        return true;
    std::size_t i = 0;
    const auto n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// ---- Reading ---------------------------------------------------------------
//
// The reader takes its bytes from a source: a store already in memory, or a
// file read a block at a time, so that a large store is never held whole
// beside the accounts made of it. Texts on the reader's stack must stay put
// until their pair is stored: the memory source gives views into its bytes, the
// file source copies them into blocks that are reused once the stack holds no
// text. Memo entries keep where their text stands in the store; the writer
// never refers back to them, so the memo is kept only when a store does (the
// reading then starts over with it).

[[noreturn]] void fail_at(const std::string& what, std::uint64_t at)
{
    throw StoreFormatError("账号文件无法读取: " + what + " (位置 " + std::to_string(at) + ")");
}


class MemorySource {
public:
    explicit MemorySource(std::string_view bytes) : in_(bytes) {}

    std::uint64_t size() const { return in_.size(); }
    std::uint64_t pos() const { return pos_; }
    bool next(unsigned char& byte)
    {
        if (pos_ >= in_.size())
            return false;
        byte = static_cast<unsigned char>(in_[pos_++]);
        return true;
    }
    bool read(char* out, std::size_t n)
    {
        if (in_.size() - pos_ < n)
            return false;
        std::memcpy(out, in_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    // The next n bytes, staying valid until the reading ends; nothing when the store is shorter.
    std::optional<std::string_view> text(std::size_t n)
    {
        if (in_.size() - pos_ < n)
            return std::nullopt;
        const auto out = in_.substr(pos_, n);
        pos_ += n;
        return out;
    }
    std::string_view text_at(std::uint64_t at, std::size_t n) { return in_.substr(at, n); }
    void release() {}

private:
    std::string_view in_;
    std::size_t pos_ = 0;
};

class FileSource {
public:
    explicit FileSource(const std::filesystem::path& file) : file_(qt_path(file)), name_(path_text(file))
    {
        if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw StoreFormatError("账号文件无法打开: " + name_);
        size_ = static_cast<std::uint64_t>(std::max<qint64>(file_.size(), 0));
        buffer_ = std::make_unique_for_overwrite<char[]>(kBlock);
    }

    std::uint64_t size() const { return size_; }
    std::uint64_t pos() const { return buffer_at_ + begin_; }
    bool next(unsigned char& byte)
    {
        if (begin_ == end_ && !refill())
            return false;
        byte = static_cast<unsigned char>(buffer_[begin_++]);
        return true;
    }
    bool read(char* out, std::size_t n)
    {
        while (n > 0) {
            if (begin_ == end_ && !refill())
                return false;
            const std::size_t part = std::min(n, end_ - begin_);
            std::memcpy(out, buffer_.get() + begin_, part);
            begin_ += part;
            out += part;
            n -= part;
        }
        return true;
    }
    std::optional<std::string_view> text(std::size_t n)
    {
        if (n > size_ - std::min(size_, pos()))
            return std::nullopt; // past the end of the file as it was opened
        char* to = stack_texts_.room(n);
        if (!read(to, n))
            return std::nullopt;
        return std::string_view(to, n);
    }
    // A text the memo refers back to, read once and kept until the reading ends.
    std::string_view text_at(std::uint64_t at, std::size_t n)
    {
        char* to = memo_texts_.room(n);
        if (!file_.seek(static_cast<qint64>(at)) || file_.read(to, static_cast<qint64>(n)) != static_cast<qint64>(n) ||
            !file_.seek(static_cast<qint64>(buffer_at_ + end_)))
            throw StoreFormatError("账号文件读取失败: " + name_);
        return {to, n};
    }
    // No text on the stack any more: their room can be used again.
    void release() { stack_texts_.clear(); }

private:
    static constexpr std::size_t kBlock = 256 * 1024;

    // Room for texts that never moves once given out: a block's bytes stay where
    // they are when the list of blocks grows (each is far past any short-string
    // size, so moving the string object keeps its buffer).
    class Blocks {
    public:
        char* room(std::size_t n)
        {
            if (blocks_.empty() || blocks_[current_].size() - used_ < n) {
                if (!blocks_.empty())
                    ++current_;
                if (current_ == blocks_.size() || blocks_[current_].size() < n) {
                    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(current_),
                                   std::string(std::max(n, kBlock), '\0'));
                }
                used_ = 0;
            }
            char* out = blocks_[current_].data() + used_;
            used_ += n;
            return out;
        }
        void clear()
        {
            // Blocks of one huge text are let go; ordinary ones are kept for the next batch.
            std::erase_if(blocks_, [](const std::string& b) { return b.size() > kBlock; });
            current_ = 0;
            used_ = 0;
        }

    private:
        std::vector<std::string> blocks_;
        std::size_t current_ = 0;
        std::size_t used_ = 0;
    };

    bool refill()
    {
        buffer_at_ += end_;
        begin_ = end_ = 0;
        const qint64 got = file_.read(buffer_.get(), static_cast<qint64>(kBlock));
        if (got < 0)
            throw StoreFormatError("账号文件读取失败: " + name_);
        end_ = static_cast<std::size_t>(got);
        return end_ > 0;
    }

    QFile file_;
    std::string name_;
    std::uint64_t size_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::uint64_t buffer_at_ = 0; // position of buffer_[0] in the file
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    Blocks stack_texts_;
    Blocks memo_texts_;
};

// The memo was needed but not kept: read again, keeping it.
struct MemoNeeded {};

// Pairs go to sink(mapping number, name, value) as they are stored, mappings
// numbered in the order they were made (the result of a store written by this
// system is number 0); run() gives the number of the result. Views passed to the
// sink last only for the call.
template <class Source>
class Decoder {
public:
    using Sink = std::function<void(std::size_t, std::string_view, std::string_view)>;

    Decoder(Source& source, Sink sink, bool keep_memo) : in_(source), sink_(std::move(sink)), keep_memo_(keep_memo) {}

    std::size_t run()
    {
        unsigned char header[2];
        if (!in_.read(reinterpret_cast<char*>(header), 2) || header[0] != kProto || header[1] != 4)
            fail_at("文件头不是 80 04", 0);
        while (true) {
            const auto at = in_.pos();
            unsigned char tag = 0;
            if (!in_.next(tag))
                fail_at("缺少结束标记", at);
            switch (tag) {
            case kFrame:
                // Frame boundaries mean nothing to the reader; the length must fit.
                if (operand(8) > in_.size() - std::min(in_.size(), in_.pos()))
                    fail_at("数据块长度超出文件末尾", at);
                break;
            case kEmptyDict:
                if (maps_ > std::numeric_limits<std::uint32_t>::max())
                    fail_at("映射过多", at);
                stack_.push_back(Value::of_map(maps_++));
                break;
            case kMemoize:
                if (stack_.empty() || stack_.back().kind == Kind::Mark)
                    fail_at("记忆标记前没有值", at);
                if (keep_memo_)
                    memo_.push_back(stack_.back());
                ++memo_count_;
                break;
            case kShortText:
                push_text(operand(1), at);
                break;
            case kText:
                push_text(operand(4), at);
                break;
            case kMark:
                stack_.push_back(Value{});
                break;
            case kSetItem: {
                if (stack_.size() < 3)
                    fail_at("栈中的值不足", at);
                const auto value = pop();
                const auto key = pop();
                if (stack_.back().kind != Kind::Map)
                    fail_at("键值之前的值不是映射", at);
                store(stack_.back().map, key, value, at);
                settle();
                break;
            }
            case kSetItems: {
                std::size_t first = stack_.size();
                while (first > 0 && stack_[first - 1].kind != Kind::Mark)
                    --first;
                if (first == 0)
                    fail_at("缺少批次开始标记", at);
                if ((stack_.size() - first) % 2 != 0)
                    fail_at("批次中的键值不成对", at);
                if (first < 2 || stack_[first - 2].kind != Kind::Map)
                    fail_at("批次之前的值不是映射", at);
                const auto map = stack_[first - 2].map;
                for (std::size_t k = first; k < stack_.size(); k += 2)
                    store(map, stack_[k], stack_[k + 1], at);
                for (std::size_t k = first; k < stack_.size(); ++k)
                    texts_on_stack_ -= stack_[k].kind == Kind::Text ? 1 : 0;
                stack_.resize(first - 1);
                settle();
                break;
            }
            case kGet:
                push_memo(operand(1), at);
                break;
            case kLongGet:
                push_memo(operand(4), at);
                break;
            case kStop:
                if (stack_.empty() || stack_.back().kind != Kind::Map)
                    fail_at("结果不是映射", at);
                return stack_.back().map;
            default:
                fail_at("未知标记 0x" + hex(tag), at);
            }
        }
    }

private:
    enum class Kind : std::uint8_t { Mark, Text, Map };
    // A text (its bytes, and where they stand in the store for the memo), a
    // mapping by its number, or a mark.
    struct Value {
        std::string_view text;
        std::uint64_t origin = 0;
        std::uint32_t map = 0;
        Kind kind = Kind::Mark;
        bool remembered = false; // text read again for the memo, kept to the end

        static Value of_map(std::uint64_t number) { return {{}, 0, static_cast<std::uint32_t>(number), Kind::Map, false}; }
    };

    static std::string hex(unsigned char c)
    {
        static const char* digits = "0123456789ABCDEF";
        return {digits[c >> 4], digits[c & 0xF]};
    }

    std::uint64_t operand(int bytes)
    {
        unsigned char raw[8] = {};
        if (!in_.read(reinterpret_cast<char*>(raw), static_cast<std::size_t>(bytes)))
            fail_at("数据在文件末尾被截断", in_.pos());
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<std::uint64_t>(raw[i]) << (8 * i);
        return value;
    }

    void push_text(std::uint64_t length, std::uint64_t at)
    {
        const auto origin = in_.pos();
        const auto text = length > std::numeric_limits<std::uint32_t>::max()
                              ? std::nullopt
                              : in_.text(static_cast<std::size_t>(length));
        if (!text)
            fail_at("文本在文件末尾被截断", at);
        if (!valid_utf8(*text))
            fail_at("文本不是有效的 UTF-8", at);
        stack_.push_back({*text, origin, 0, Kind::Text, false});
        ++texts_on_stack_;
    }

    void push_memo(std::uint64_t index, std::uint64_t at)
    {
        if (index >= memo_count_)
            fail_at("记忆索引 " + std::to_string(index) + " 没有对应的值", at);
        if (!keep_memo_)
            throw MemoNeeded{};
        Value& v = memo_[static_cast<std::size_t>(index)];
        if (v.kind == Kind::Text && !v.remembered) {
            // Its bytes may be gone from the stack's room: take them from the store.
            v.text = in_.text_at(v.origin, v.text.size());
            v.remembered = true;
        }
        stack_.push_back(v);
        texts_on_stack_ += v.kind == Kind::Text ? 1 : 0;
    }

    Value pop()
    {
        auto v = stack_.back();
        stack_.pop_back();
        texts_on_stack_ -= v.kind == Kind::Text ? 1 : 0;
        return v;
    }

    // With no text left on the stack, the room of their bytes can be used again.
    void settle()
    {
        if (texts_on_stack_ == 0)
            in_.release();
    }

    void store(std::uint32_t map, const Value& key, const Value& value, std::uint64_t at)
    {
        if (key.kind != Kind::Text || value.kind != Kind::Text)
            fail_at("映射中的键或值不是文本", at);
        // Texts written out cannot add up to more than the store's size; memo
        // references could repeat one long text without end.
        stored_ += key.text.size() + value.text.size();
        if (stored_ > in_.size() + kRepeatLimit)
            fail_at("内容过大", at);
        if (sink_)
            sink_(map, key.text, value.text);
    }

    Source& in_;
    Sink sink_;
    bool keep_memo_ = false;
    std::vector<Value> stack_;
    std::vector<Value> memo_;
    std::uint64_t memo_count_ = 0;
    std::uint64_t maps_ = 0;
    std::size_t texts_on_stack_ = 0;
    std::uint64_t stored_ = 0;
};

// Reads once without the memo and, when the store refers back to it, once more with it.
template <class Attempt>
auto with_memo(const Attempt& attempt)
{
    try {
        return attempt(false);
    } catch (const MemoNeeded&) {
        return attempt(true);
    }
}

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

std::string encode_mapping(const OrderedMap& mapping)
{
    const auto& entries = mapping.entries();
    std::size_t text_bytes = 0;
    for (const auto& [key, value] : entries)
        text_bytes += key.size() + value.size();
    return Encoder().finish(
        entries.size(),
        [&](std::size_t i) { return std::pair<std::string_view, std::string_view>(entries[i].first, entries[i].second); },
        text_bytes);
}

OrderedMap decode_mapping(std::string_view bytes)
{
    return with_memo([&](bool keep_memo) {
        // A repeated name keeps its first place and takes the last value, as a
        // mapping does.
        std::unordered_map<std::size_t, OrderedMap> maps;
        MemorySource source(bytes);
        const auto result = Decoder<MemorySource>(
                                source,
                                [&](std::size_t map, std::string_view name, std::string_view value) {
                                    maps[map].set(std::string(name), std::string(value));
                                },
                                keep_memo)
                                .run();
        return std::move(maps[result]);
    });
}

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
        const auto result = Decoder<FileSource>(
                                source,
                                [&](std::size_t map, std::string_view name, std::string_view value) {
                                    if (map == 0)
                                        first.add_stored(name, value, protector);
                                    else
                                        others[map].emplace_back(name, value);
                                },
                                keep_memo)
                                .run();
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
            return Decoder<FileSource>(source, nullptr, keep_memo).run();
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
