#pragma once
// The account store's bytes: the pickle protocol 4 layout of one mapping of
// texts to texts (so stores written by earlier releases keep working), written
// by an encoder and read by a decoder from bytes in memory or from a file.

#include "base/accounts/ordered_map.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QFile;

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

// The byte layout, with the stored (already protected or plain) texts as they are.
std::string encode_mapping(const OrderedMap& mapping);
// Throws StoreFormatError for anything that is not a mapping of texts to texts.
OrderedMap decode_mapping(std::string_view bytes);

// The pieces the store's load and save are made of.
namespace codec {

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

inline constexpr std::size_t kFrameTarget = 64 * 1024; // a frame is closed once it holds this much
inline constexpr std::size_t kBatch = 1000;            // pairs per mark ... setitems batch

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
    static constexpr std::size_t kFlushSize = 1u << 20;

    std::size_t frame_size() const { return out_.size() - frame_start_ - 9; }
    void open_frame();
    void close_frame();
    void tag(unsigned char t);
    void text(std::string_view s);

    Sink sink_;
    std::string out_;
    std::size_t frame_start_ = 0;
    bool frame_open_ = false;
};

// A store's file read a block at a time, so that a large store is never held
// whole beside the accounts made of it. Texts are copied into blocks that are
// reused once the decoder's stack holds no text (release()).
class FileSource {
public:
    // Throws StoreFormatError when the file cannot be opened.
    explicit FileSource(const std::filesystem::path& file);
    ~FileSource();
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const { return size_; }
    std::uint64_t pos() const { return buffer_at_ + begin_; }
    bool next(unsigned char& byte);
    bool read(char* out, std::size_t n);
    // The next n bytes, staying put until release(); nothing when the file is shorter.
    std::optional<std::string_view> text(std::size_t n);
    // A text the memo refers back to, read once and kept until the reading ends.
    std::string_view text_at(std::uint64_t at, std::size_t n);
    // No text on the stack any more: their room can be used again.
    void release() { stack_texts_.clear(); }

private:
    static constexpr std::size_t kBlock = 256 * 1024;

    // Room for texts that never moves once given out: a block's bytes stay where
    // they are when the list of blocks grows (each is far past any short-string
    // size, so moving the string object keeps its buffer).
    class Blocks {
    public:
        char* room(std::size_t n);
        void clear();

    private:
        std::vector<std::string> blocks_;
        std::size_t current_ = 0;
        std::size_t used_ = 0;
    };

    bool refill();

    std::unique_ptr<QFile> file_;
    std::string name_;
    std::uint64_t size_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::uint64_t buffer_at_ = 0; // position of buffer_[0] in the file
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    Blocks stack_texts_;
    Blocks memo_texts_;
};

// Pairs go to sink(mapping number, name, value) as they are stored, mappings
// numbered in the order they were made (the result of a store written by this
// system is number 0); views passed to the sink last only for the call. Gives
// the number of the result; throws StoreFormatError for anything that is not a
// mapping of texts to texts. Without keep_memo, a store that refers back to its
// memo throws MemoNeeded (see with_memo).
using PairSink = std::function<void(std::size_t, std::string_view, std::string_view)>;
std::size_t decode(FileSource& source, PairSink sink, bool keep_memo);

// The memo was needed but not kept: read again, keeping it. The writer never
// refers back to the memo, so it is kept only when a store does.
struct MemoNeeded {};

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

} // namespace codec
} // namespace censhuo::account_store
