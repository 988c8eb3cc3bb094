/*
 * Keeps named passwords in one binary file and turns them back into clear text in memory. Loading
 * runs the bytes through Decoder, a small stack machine that yields an OrderedMap, and
 * Accounts::from_stored then unprotects each value; saving goes the other way through stored_form
 * and Encoder. A value that cannot be unprotected travels in a second map beside the clear one. A
 * save encodes everything first, then moves an unreadable old file aside, and only then replaces
 * the file.
 */
#include "platform_windows/account_store.h"

#include "common/console.h"
#include "common/paths.h"
#include "common/protected_text.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <unordered_map>

namespace censhuo::account_store {

// ---------------------------------------------------------------------------
// OrderedMap

void OrderedMap::set(const std::string& key, std::string value)
{
    // This scan is what keeps names unique: the append below runs only when no entry matched.
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(key, std::move(value));
}

bool OrderedMap::erase(const std::string& key)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            // Erasing invalidates the iterator, so the loop must end here; unique names leave no
            // second match to find.
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

// The pointer refers into the vector, so a later set or erase can leave it dangling; use it before
// changing the map.
const std::string* OrderedMap::find(const std::string& key) const
{
    for (const auto& entry : entries_)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

// Nothing is checked here: with a duplicate name, find and erase would reach only the first of the
// two entries.
OrderedMap OrderedMap::from_unique(std::vector<Entry> entries)
{
    OrderedMap out;
    out.entries_ = std::move(entries);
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

// One-byte opcodes shared by both directions. Encoder writes no kGet or kLongGet, but Decoder
// accepts them, since pickle streams may refer back to an earlier text that way.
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
constexpr std::size_t kResultLimit = 64u << 20;   // no real store comes near this

// Lowest byte first: 300 in 4 bytes becomes 2C 01 00 00. Higher bytes that do not fit are dropped,
// so the caller checks the range.
void put_le(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Opcodes and texts gather in frame_ until commit moves them to out_. An instance serves one call,
// because finish moves out_ away.
class Encoder {
public:
    std::string finish(const OrderedMap& mapping)
    {
        out_.push_back(static_cast<char>(kProto));
        out_.push_back(4);
        frame_.push_back(static_cast<char>(kEmptyDict));
        frame_.push_back(static_cast<char>(kMemoize));
        const auto& entries = mapping.entries();
        // A single pair needs no mark. An empty mapping writes no pairs at all: its body is 7D 94
        // 2E, three bytes, which is below kFrameMin and so gets no frame header.
        if (entries.size() == 1) {
            text(entries[0].first);
            text(entries[0].second);
            frame_.push_back(static_cast<char>(kSetItem));
        } else if (entries.size() > 1) {
            std::size_t next = 0;
            std::size_t in_batch = 0;
            // Another round follows each full batch. 1001 pairs give batches of 1000 and 1;
            // exactly 1000 give a full batch and then an empty one, which Decoder accepts.
            do {
                frame_.push_back(static_cast<char>(kMark));
                in_batch = 0;
                while (next < entries.size() && in_batch < kBatch) {
                    text(entries[next].first);
                    text(entries[next].second);
                    ++next;
                    ++in_batch;
                }
                frame_.push_back(static_cast<char>(kSetItems));
            } while (in_batch == kBatch);
        }
        frame_.push_back(static_cast<char>(kStop));
        commit(true);
        return std::move(out_);
    }

private:
    void commit(bool force)
    {
        // An unforced call lets the frame grow to the target first. As text calls this before it
        // appends, a frame can exceed the target by the last text added.
        if (frame_.empty() || (!force && frame_.size() < kFrameTarget))
            return;
        if (frame_.size() >= kFrameMin) {
            out_.push_back(static_cast<char>(kFrame));
            put_le(out_, frame_.size(), 8);
        }
        out_ += frame_;
        frame_.clear();
    }

    void text(const std::string& s)
    {
        commit(false);
        // The length field has 4 bytes; a larger size would be cut short and the reader would lose
        // its place.
        if (s.size() > std::numeric_limits<std::uint32_t>::max())
            throw StoreWriteError("文本过长，无法写入账号文件");
        // The pending frame has to reach out_ before the text does, or the opcodes that precede
        // the text would land behind it.
        if (s.size() >= kFrameTarget) {
            // A huge text stands outside any frame; its memo tag opens the next one.
            commit(true);
            out_.push_back(static_cast<char>(kText));
            put_le(out_, s.size(), 4);
            out_ += s;
        } else if (s.size() >= kShortLimit) {
            frame_.push_back(static_cast<char>(kText));
            put_le(frame_, s.size(), 4);
            frame_ += s;
        } else {
            // The longest text here has 255 bytes, which still fits the single length byte; 256
            // takes the 4-byte form above.
            frame_.push_back(static_cast<char>(kShortText));
            frame_.push_back(static_cast<char>(s.size()));
            frame_ += s;
        }
        frame_.push_back(static_cast<char>(kMemoize));
    }

    std::string out_;
    std::string frame_;
};

// Takes the length from the lead byte, then checks the continuation bytes, then the decoded value.
// An empty text is valid.
bool valid_utf8(std::string_view s)
{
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
        // C0 and C1 could only begin overlong forms of values below 0x80. Leaving them out here
        // means the range check below needs no case for two bytes.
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
        // Keeps the reads of s[i + k] below inside the text.
        if (n - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Shape alone is not enough: E0 80 80 decodes to 0, an overlong form, and ED A0 80 decodes
        // to 0xD800, a surrogate. Both are refused here.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Stack and memo hold small handles, a kind plus an index into texts_ or maps_, so several handles
// can name one mapping. texts_ are views into the input, which must outlive the Decoder. An
// instance is good for one run, because the result is moved out.
class Decoder {
public:
    explicit Decoder(std::string_view bytes) : in_(bytes) {}

    OrderedMap run()
    {
        if (in_.size() < 2 || static_cast<unsigned char>(in_[0]) != kProto || in_[1] != 4)
            fail("文件头不是 80 04", 0);
        pos_ = 2;
        // The stop tag is the only normal way out; bytes behind it are not looked at.
        while (true) {
            if (pos_ >= in_.size())
                fail("缺少结束标记");
            // Remembers the tag's own offset for error messages, as pos_ moves on while operands
            // are read.
            const auto at = pos_;
            const auto tag = static_cast<unsigned char>(in_[pos_++]);
            switch (tag) {
            case kFrame:
                // Frame boundaries mean nothing to the reader; the length must fit.
                if (read_le(8) > in_.size() - pos_)
                    fail("数据块长度超出文件末尾", at);
                break;
            case kEmptyDict:
                maps_.emplace_back();
                stack_.push_back({Kind::Map, maps_.size() - 1});
                break;
            case kMemoize:
                // Memo slots are numbered from 0 in the order of these tags. In a stream from
                // Encoder, slot 0 is the mapping, 1 the first name and 2 its value.
                if (stack_.empty() || stack_.back().kind == Kind::Mark)
                    fail("记忆标记前没有值", at);
                memo_.push_back(stack_.back());
                break;
            case kShortText:
                push_text(read_le(1), at);
                break;
            case kText:
                push_text(read_le(4), at);
                break;
            case kMark:
                stack_.push_back({Kind::Mark, 0});
                break;
            case kSetItem: {
                if (stack_.size() < 3)
                    fail("栈中的值不足", at);
                // The value lies on top of its key, so it comes off first. The mapping stays on
                // the stack for further pairs.
                const auto value = pop();
                const auto key = pop();
                if (stack_.back().kind != Kind::Map)
                    fail("键值之前的值不是映射", at);
                store(stack_.back().index, key, value, at);
                break;
            }
            case kSetItems: {
                // Walks down to the nearest mark; first becomes the index just above it. With map,
                // mark, key, value on the stack, first is 2, the map sits at 0, and the resize to
                // 1 leaves only the map.
                std::size_t first = stack_.size();
                while (first > 0 && stack_[first - 1].kind != Kind::Mark)
                    --first;
                if (first == 0)
                    fail("缺少批次开始标记", at);
                if ((stack_.size() - first) % 2 != 0)
                    fail("批次中的键值不成对", at);
                if (first < 2 || stack_[first - 2].kind != Kind::Map)
                    fail("批次之前的值不是映射", at);
                const auto map = stack_[first - 2].index;
                for (std::size_t k = first; k < stack_.size(); k += 2)
                    store(map, stack_[k], stack_[k + 1], at);
                stack_.resize(first - 1);
                break;
            }
            case kGet:
                push_memo(read_le(1), at);
                break;
            case kLongGet:
                push_memo(read_le(4), at);
                break;
            case kStop:
                if (stack_.empty() || stack_.back().kind != Kind::Map)
                    fail("结果不是映射", at);
                // The names are unique, as from_unique requires, because store merges repeats.
                return OrderedMap::from_unique(std::move(maps_[stack_.back().index].entries));
            default:
                fail("未知标记 0x" + hex(tag), at);
            }
        }
    }

private:
    enum class Kind { Text, Map, Mark };
    struct Value {
        Kind kind;
        std::size_t index;
    };
    // where gives a name's position in entries, so a repeat is found without a scan. Entries are
    // only appended or changed in place, so the positions stay valid.
    struct Map {
        std::vector<OrderedMap::Entry> entries;
        std::unordered_map<std::string, std::size_t> where;
    };

    [[noreturn]] void fail(const std::string& what) const { fail(what, pos_); }
    [[noreturn]] static void fail(const std::string& what, std::size_t at)
    {
        throw StoreFormatError("账号文件无法读取: " + what + " (位置 " + std::to_string(at) + ")");
    }

    static std::string hex(unsigned char c)
    {
        static const char* digits = "0123456789ABCDEF";
        return {digits[c >> 4], digits[c & 0xF]};
    }

    std::uint64_t read_le(int bytes)
    {
        // pos_ never passes the end, so the subtraction cannot wrap.
        if (in_.size() - pos_ < static_cast<std::size_t>(bytes))
            fail("数据在文件末尾被截断");
        std::uint64_t value = 0;
        // Without the step through unsigned char, a byte such as 0x94 would be sign-extended where
        // char is signed and would set all the higher bits.
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
        pos_ += static_cast<std::size_t>(bytes);
        return value;
    }

    void push_text(std::uint64_t length, std::size_t at)
    {
        // Length and encoding are both checked before anything is kept, so every view in texts_ is
        // valid UTF-8 inside the input.
        if (length > in_.size() - pos_)
            fail("文本在文件末尾被截断", at);
        const auto text = in_.substr(pos_, static_cast<std::size_t>(length));
        if (!valid_utf8(text))
            fail("文本不是有效的 UTF-8", at);
        pos_ += static_cast<std::size_t>(length);
        texts_.push_back(text);
        stack_.push_back({Kind::Text, texts_.size() - 1});
    }

    void push_memo(std::uint64_t index, std::size_t at)
    {
        if (index >= memo_.size())
            fail("记忆索引 " + std::to_string(index) + " 没有对应的值", at);
        // Copies the handle, not the text; the bytes are copied only in store.
        stack_.push_back(memo_[static_cast<std::size_t>(index)]);
    }

    // The stack must not be empty; the single-pair case checks for three values before it calls
    // this.
    Value pop()
    {
        auto v = stack_.back();
        stack_.pop_back();
        return v;
    }

    void store(std::size_t map_index, const Value& key, const Value& value, std::size_t at)
    {
        if (key.kind != Kind::Text || value.kind != Kind::Text)
            fail("映射中的键或值不是文本", at);
        const auto k = texts_[key.index];
        const auto v = texts_[value.index];
        // Memo references can repeat one long text many times; no real store
        // comes anywhere near this bound.
        stored_ += k.size() + v.size();
        // Replaced values count too, so the limit bounds the copying done and not just the final
        // size.
        if (stored_ > kResultLimit)
            fail("内容过大", at);
        // A repeated name keeps its first place and takes the last value, as a
        // mapping does.
        auto& map = maps_[map_index];
        std::string name(k);
        if (auto it = map.where.find(name); it != map.where.end()) {
            map.entries[it->second].second.assign(v);
        } else {
            // This must come before the pair is added: entries.size() is still the new pair's
            // index, and name has not been moved from yet.
            map.where.emplace(name, map.entries.size());
            map.entries.emplace_back(std::move(name), std::string(v));
        }
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<Value> stack_;
    std::vector<Value> memo_;
    std::vector<std::string_view> texts_;
    std::vector<Map> maps_;
    std::size_t stored_ = 0;
};

std::string read_file(const std::filesystem::path& file)
{
    // Text mode on Windows would turn CR LF into LF and corrupt the binary content.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw StoreFormatError("账号文件无法打开: " + path_text(file));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw StoreFormatError("账号文件读取失败: " + path_text(file));
    return bytes;
}

// A query that fails counts as no file instead of throwing.
bool file_exists(const std::filesystem::path& file)
{
    std::error_code ec;
    return std::filesystem::exists(file, ec);
}

} // namespace

std::string encode_mapping(const OrderedMap& mapping) { return Encoder().finish(mapping); }

OrderedMap decode_mapping(std::string_view bytes) { return Decoder(bytes).run(); }

// ---------------------------------------------------------------------------
// Accounts

void Accounts::set(const std::string& name, std::string password)
{
    // A sealed value left here would win over the new password in stored_form, and the next save
    // would lose the change.
    sealed_.erase(name);
    clear_.set(name, std::move(password));
}

bool Accounts::erase(const std::string& name)
{
    // Both maps must drop the name, or sealed_names would go on listing it. Each sealed name also
    // has an entry in clear_, so the result comes from there.
    sealed_.erase(name);
    return clear_.erase(name);
}

std::vector<std::string> Accounts::sealed_names() const { return sealed_.names(); }

OrderedMap Accounts::stored_form() const
{
    std::vector<OrderedMap::Entry> out;
    out.reserve(clear_.size());
    for (const auto& [name, password] : clear_.entries()) {
        // The clear entry of a sealed account is only an empty placeholder; protecting that would
        // overwrite the stored value.
        if (const auto* sealed = sealed_.find(name))
            out.emplace_back(name, *sealed);
        else
            out.emplace_back(name, protect_password(password));
    }
    return OrderedMap::from_unique(std::move(out));
}

Accounts Accounts::from_stored(const OrderedMap& stored)
{
    Accounts out;
    std::vector<OrderedMap::Entry> clear;
    std::vector<OrderedMap::Entry> sealed;
    clear.reserve(stored.size());
    for (const auto& [name, value] : stored.entries()) {
        // The try is inside the loop so that one bad value costs only its own account.
        try {
            clear.emplace_back(name, unprotect_password(value));
        } catch (const ProtectedTextError& e) {
            // Keep the stored value for the next save; the password is not known here.
            error_line("账号 " + name + " 的密码无法解密，需要重新保存: " + e.what());
            // The placeholder keeps the account's place, and stored_form walks clear_, so without
            // it the next save would drop the account.
            clear.emplace_back(name, std::string());
            sealed.emplace_back(name, value);
        }
    }
    out.clear_ = OrderedMap::from_unique(std::move(clear));
    out.sealed_ = OrderedMap::from_unique(std::move(sealed));
    return out;
}

Accounts load_accounts(const std::filesystem::path& file)
{
    if (!file_exists(file))
        return {};
    // The temporary string lives until the whole expression ends, which covers Decoder's views
    // into it.
    return Accounts::from_stored(decode_mapping(read_file(file)));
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
        // Starts again from the original name, or the suffixes would pile up. Moves within one
        // second share a stamp, so the second gets -2 and the third -3.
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
    if (!file_exists(file))
        return;
    try {
        // Only the exception matters; the mapping is dropped. read_file throws the same type, so a
        // file that cannot be opened is moved aside as well.
        decode_mapping(read_file(file));
        return;
    } catch (const StoreFormatError& e) {
        const auto aside = kept_aside_name(file);
        std::error_code ec;
        std::filesystem::rename(file, aside, ec);
        // Going on after a failed rename would let the save overwrite the old file.
        if (ec)
            throw StoreWriteError("无法读取的账号文件 " + path_text(file) + " 不能改名保留: " + ec.message());
        console_line("⚠️ 账号文件 " + path_text(file) + " 无法读取 (" + e.what() + ")，已改名保留为 " +
                     path_text(aside));
    }
}

} // namespace

void save_accounts(const std::filesystem::path& file, const Accounts& accounts)
{
    std::string bytes;
    try {
        // A password that cannot be protected throws here, while the existing file still has its
        // name and content.
        bytes = encode_mapping(accounts.stored_form());
    } catch (const ProtectedTextError& e) {
        throw StoreWriteError(std::string("密码加密失败: ") + e.what());
    }
    keep_unreadable_aside(file);
    // QSaveFile writes to a temporary file and puts it in place on commit; without a commit the
    // target keeps its content.
    QSaveFile out(QString::fromStdString(path_text(file)));
    if (!out.open(QIODevice::WriteOnly))
        throw StoreWriteError(path_text(file) + ": " + out.errorString().toStdString());
    if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        // Read before cancelWriting so that the message describes the failed write.
        const auto why = out.errorString().toStdString();
        out.cancelWriting();
        throw StoreWriteError(path_text(file) + ": " + why);
    }
    if (!out.commit())
        throw StoreWriteError(path_text(file) + ": " + out.errorString().toStdString());
}

} // namespace censhuo::account_store
