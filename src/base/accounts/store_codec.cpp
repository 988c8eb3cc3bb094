#include "base/accounts/store_codec.h"

#include "base/util/file_write.h"
#include "base/util/paths.h"

#include <QFile>

#include <cstring>
#include <unordered_map>

namespace censhuo::account_store {
namespace codec {

namespace {

constexpr std::size_t kFrameMin = 4;              // smaller frames go out without a header
constexpr std::size_t kShortLimit = 256;          // texts shorter than this use a 1-byte length
constexpr std::uint64_t kRepeatLimit = 64u << 20; // what memo references may add beyond the file's own texts

} // namespace

// ---------------------------------------------------------------------------
// Writing

void Encoder::open_frame()
{
    if (frame_open_)
        return;
    frame_start_ = out_.size();
    out_.append(9, '\0');
    frame_open_ = true;
}

void Encoder::close_frame()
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

void Encoder::tag(unsigned char t)
{
    open_frame();
    out_.push_back(static_cast<char>(t));
}

void Encoder::text(std::string_view s)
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

// ---------------------------------------------------------------------------
// Reading
//
// The reader takes its bytes from a source: a store already in memory, or a
// file read a block at a time. Texts on the reader's stack must stay put
// until their pair is stored: the memory source gives views into its bytes, the
// file source copies them into blocks that are reused once the stack holds no
// text. Memo entries keep where their text stands in the store; the writer
// never refers back to them, so the memo is kept only when a store does (the
// reading then starts over with it).

namespace {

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

} // namespace

FileSource::FileSource(const std::filesystem::path& file)
    : file_(std::make_unique<QFile>(qt_path(file))), name_(path_text(file))
{
    if (!file_->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw StoreFormatError("账号文件无法打开: " + name_);
    size_ = static_cast<std::uint64_t>(std::max<qint64>(file_->size(), 0));
    buffer_ = std::make_unique_for_overwrite<char[]>(kBlock);
}

FileSource::~FileSource() = default;

bool FileSource::next(unsigned char& byte)
{
    if (begin_ == end_ && !refill())
        return false;
    byte = static_cast<unsigned char>(buffer_[begin_++]);
    return true;
}

bool FileSource::read(char* out, std::size_t n)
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

std::optional<std::string_view> FileSource::text(std::size_t n)
{
    if (n > size_ - std::min(size_, pos()))
        return std::nullopt; // past the end of the file as it was opened
    char* to = stack_texts_.room(n);
    if (!read(to, n))
        return std::nullopt;
    return std::string_view(to, n);
}

std::string_view FileSource::text_at(std::uint64_t at, std::size_t n)
{
    char* to = memo_texts_.room(n);
    if (!file_->seek(static_cast<qint64>(at)) || file_->read(to, static_cast<qint64>(n)) != static_cast<qint64>(n) ||
        !file_->seek(static_cast<qint64>(buffer_at_ + end_)))
        throw StoreFormatError("账号文件读取失败: " + name_);
    return {to, n};
}

char* FileSource::Blocks::room(std::size_t n)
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

void FileSource::Blocks::clear()
{
    // Blocks of one huge text are let go; ordinary ones are kept for the next batch.
    std::erase_if(blocks_, [](const std::string& b) { return b.size() > kBlock; });
    current_ = 0;
    used_ = 0;
}

bool FileSource::refill()
{
    buffer_at_ += end_;
    begin_ = end_ = 0;
    const qint64 got = file_->read(buffer_.get(), static_cast<qint64>(kBlock));
    if (got < 0)
        throw StoreFormatError("账号文件读取失败: " + name_);
    end_ = static_cast<std::size_t>(got);
    return end_ > 0;
}

namespace {

// Reads one store from Source (see decode). The opcodes come in families, each
// with its handler: the values that go on the stack, the memo, the setting of
// pairs into a mapping; frame headers and the stop are checked in run().
template <class Source>
class Decoder {
public:
    Decoder(Source& source, PairSink sink, bool keep_memo) : in_(source), sink_(std::move(sink)), keep_memo_(keep_memo)
    {
    }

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
            case kMark:
            case kShortText:
            case kText:
                push_value(tag, at);
                break;
            case kMemoize:
            case kGet:
            case kLongGet:
                use_memo(tag, at);
                break;
            case kSetItem:
            case kSetItems:
                set_pairs(tag, at);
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

    // kEmptyDict, kMark, kShortText, kText: a new value on the stack.
    void push_value(unsigned char tag, std::uint64_t at)
    {
        switch (tag) {
        case kEmptyDict:
            if (maps_ > std::numeric_limits<std::uint32_t>::max())
                fail_at("映射过多", at);
            stack_.push_back(Value::of_map(maps_++));
            break;
        case kMark:
            stack_.push_back(Value{});
            break;
        case kShortText:
            push_text(operand(1), at);
            break;
        default: // kText
            push_text(operand(4), at);
            break;
        }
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

    // kMemoize, kGet, kLongGet: the top value remembered, or a remembered one pushed again.
    void use_memo(unsigned char tag, std::uint64_t at)
    {
        switch (tag) {
        case kMemoize:
            if (stack_.empty() || stack_.back().kind == Kind::Mark)
                fail_at("记忆标记前没有值", at);
            if (keep_memo_)
                memo_.push_back(stack_.back());
            ++memo_count_;
            break;
        case kGet:
            push_memo(operand(1), at);
            break;
        default: // kLongGet
            push_memo(operand(4), at);
            break;
        }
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

    // kSetItem, kSetItems: one pair, or the pairs since the last mark, stored
    // into the mapping below them.
    void set_pairs(unsigned char tag, std::uint64_t at)
    {
        if (tag == kSetItem)
            set_item(at);
        else
            set_items(at);
        settle();
    }

    void set_item(std::uint64_t at)
    {
        if (stack_.size() < 3)
            fail_at("栈中的值不足", at);
        const auto value = pop();
        const auto key = pop();
        if (stack_.back().kind != Kind::Map)
            fail_at("键值之前的值不是映射", at);
        store(stack_.back().map, key, value, at);
    }

    void set_items(std::uint64_t at)
    {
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
    PairSink sink_;
    bool keep_memo_ = false;
    std::vector<Value> stack_;
    std::vector<Value> memo_;
    std::uint64_t memo_count_ = 0;
    std::uint64_t maps_ = 0;
    std::size_t texts_on_stack_ = 0;
    std::uint64_t stored_ = 0;
};

} // namespace

std::size_t decode(FileSource& source, PairSink sink, bool keep_memo)
{
    return Decoder<FileSource>(source, std::move(sink), keep_memo).run();
}

} // namespace codec

std::string encode_mapping(const OrderedMap& mapping)
{
    const auto& entries = mapping.entries();
    std::size_t text_bytes = 0;
    for (const auto& [key, value] : entries)
        text_bytes += key.size() + value.size();
    return codec::Encoder().finish(
        entries.size(),
        [&](std::size_t i) { return std::pair<std::string_view, std::string_view>(entries[i].first, entries[i].second); },
        text_bytes);
}

OrderedMap decode_mapping(std::string_view bytes)
{
    return codec::with_memo([&](bool keep_memo) {
        // A repeated name keeps its first place and takes the last value, as a
        // mapping does.
        std::unordered_map<std::size_t, OrderedMap> maps;
        codec::MemorySource source(bytes);
        const auto result = codec::Decoder<codec::MemorySource>(
                                source,
                                [&](std::size_t map, std::string_view name, std::string_view value) {
                                    maps[map].set(std::string(name), std::string(value));
                                },
                                keep_memo)
                                .run();
        return std::move(maps[result]);
    });
}

} // namespace censhuo::account_store
