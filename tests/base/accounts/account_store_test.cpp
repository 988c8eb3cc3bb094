// The account store: exact bytes of the writer, what the reader accepts and
// rejects, passwords at rest and the keeping aside of an unreadable store.

#include "base/accounts/account_store.h"
#include "base/accounts/ordered_map.h"
#include "base/accounts/store_codec.h"

#include "base/util/protected_text.h"
#include "tests/support/console_capture.h"
#include "tests/support/home_fixture.h"
#include "tests/support/build_paths.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

using namespace censhuo::account_store;

namespace {

// Checks the account store from its bytes up to its files. Expected stores are put together by
// hand from the small helpers below and compared with what encode_mapping writes, while
// decode_mapping is given both valid and damaged input. The file tests then go through
// save_accounts and load_accounts in a temporary folder, reading or altering the raw file in
// between. A random run holds OrderedMap against a plain list, and the last tests compare the file
// reader with the one in memory and decode the stored sample files.
std::string bytes_of(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Little-endian, the lowest byte first: le(258, 4) gives 02 01 00 00. Bytes of value beyond n are
// dropped, so n must be wide enough; short_text passes 1 and therefore suits texts of up to 255
// bytes.
std::string le(std::uint64_t value, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

// A short text as the writer puts it: 8C, length, bytes, 94.
std::string short_text(const std::string& s) { return "\x8C" + le(s.size(), 1) + s + "\x94"; }

// The names go in one after the other through set, so the order of the list is the order in which
// the writer is expected to put them out.
OrderedMap mapping_of(std::initializer_list<std::pair<std::string, std::string>> pairs)
{
    OrderedMap m;
    for (const auto& [k, v] : pairs)
        m.set(k, v);
    return m;
}

// The number in the value runs against the one in the name: numbered(3) pairs 账号0 with 密码3, 账号1
// with 密码2 and 账号2 with 密码1. A value that slipped to a neighbouring name would therefore show.
OrderedMap numbered(int n)
{
    OrderedMap m;
    for (int i = 0; i < n; ++i)
        m.set("账号" + std::to_string(i), "密码" + std::to_string(n - i));
    return m;
}

// A file that cannot be opened reads as an empty string, so a test that needs the file to exist
// must check more than the absence of some text.
std::string read_all(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening truncates, so an existing store is replaced in full. The bytes are on their way to the
// file once the stream closes at the end of the function.
void write_all(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Walks the frames from just after the header; returns the frame lengths and
// fails the test if a frame's announced length does not fit.
std::vector<std::uint64_t> frame_lengths(const std::string& b)
{
    std::vector<std::uint64_t> out;
    // Two header bytes come first. Each frame is then a 0x95 tag, eight length bytes and the body,
    // hence the steps of 9 + len below.
    std::size_t pos = 2;
    while (pos < b.size() && static_cast<unsigned char>(b[pos]) == 0x95) {
        std::uint64_t len = 0;
        // The length is little-endian. The cast through unsigned char keeps a byte of 0x80 or more
        // from being sign-extended over the higher bytes.
        for (int i = 0; i < 8; ++i)
            len |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[pos + 1 + i])) << (8 * i);
        // This check does not stop the walk: a length that is too large carries pos past the end,
        // which ends the loop and makes the final comparison fail as well.
        EXPECT_LE(pos + 9 + len, b.size());
        out.push_back(len);
        pos += 9 + len;
    }
    EXPECT_EQ(pos, b.size()) << "every byte of this store is inside a frame";
    return out;
}

} // namespace

// The body is just 7D 94 2E, and three bytes go out without a frame; the one-entry store in the
// next test, with a body of twelve, does get one.
TEST(AccountStoreBytes, EmptyMappingIsFiveBytes)
{
    const auto bytes = encode_mapping({});
    EXPECT_EQ(bytes, bytes_of({0x80, 0x04, 0x7D, 0x94, 0x2E}));
    EXPECT_TRUE(decode_mapping(bytes).empty());
}

// The 23 bytes are 2 of header, 9 of frame tag and length, and 12 of body: 7D 94, four for each
// text, then 73 and 2E. A single entry is set with 73 and needs no mark.
TEST(AccountStoreBytes, OneEntryOfOneCharacterEachIs23Bytes)
{
    const auto bytes = encode_mapping(mapping_of({{"a", "b"}}));
    const auto expected = bytes_of({0x80, 0x04, 0x95, 12, 0, 0, 0, 0, 0, 0, 0, 0x7D, 0x94, 0x8C, 0x01, 'a', 0x94,
                                    0x8C, 0x01, 'b', 0x94, 0x73, 0x2E});
    ASSERT_EQ(expected.size(), 23u);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(decode_mapping(bytes), mapping_of({{"a", "b"}}));
}

// From two entries on, the pairs stand between a mark (28) and 75. The body here is 3 + 4 + 4 + 4
// + 3 + 2 = 20 bytes; the empty text still takes three, its tag, a zero length and 94.
TEST(AccountStoreBytes, TwoEntriesGoInOneBatch)
{
    const auto body = std::string("\x7D\x94\x28", 3) + short_text("x") + short_text("1") + short_text("y") +
                      short_text("") + "\x75\x2E";
    const auto expected = std::string("\x80\x04\x95", 3) + le(body.size(), 8) + body;
    EXPECT_EQ(encode_mapping(mapping_of({{"x", "1"}, {"y", ""}})), expected);
}

// From two entries up, a group that reaches 1000 pairs is followed by another one, even when
// nothing is left for it. So 1000 entries give two groups, the second empty; 1001 also give two,
// the second with a single pair; 2000 give three. One entry alone uses no group.
TEST(AccountStoreBytes, RoundTripsKeepOrderAndBatchAtAThousand)
{
    struct Case {
        int entries;
        int batches; // mark ... setitems groups
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{1000, 2}, Case{1001, 2}, Case{2000, 3}}) {
        SCOPED_TRACE(c.entries);
        const auto m = numbered(c.entries);
        const auto bytes = encode_mapping(m);
        const auto back = decode_mapping(bytes);
        ASSERT_EQ(back.names(), m.names());
        EXPECT_EQ(back, m);
        // Every text here is short and contains no tag-like ASCII byte, so counting
        // the setitems tags directly before a mark or the end counts the batches.
        int setitems = 0;
        // Stops one byte early because each step also looks at the byte after i; the last 0x75 is
        // still seen, as the end tag follows it.
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
            if (bytes[i] == 0x75 && (bytes[i + 1] == 0x28 || bytes[i + 1] == 0x2E))
                ++setitems;
        EXPECT_EQ(setitems, c.batches);
        // At an exact multiple of 1000 the tail is the 75 of the last full group, then a mark
        // closed at once by its own 75, then the end tag.
        if (c.entries == 1000 || c.entries == 2000) {
            EXPECT_EQ(bytes.substr(bytes.size() - 4), bytes_of({0x75, 0x28, 0x75, 0x2E})) << "ends with an empty batch";
        }
    }
}

// The one-byte length counts bytes, not characters. 85 of these characters make 255 bytes and
// would still fit; 86 make 258, so the writer has to change to tag 58 with a four-byte length,
// here 02 01 00 00.
TEST(AccountStoreBytes, LongChineseNameUsesFourByteLength)
{
    std::string name;
    for (int i = 0; i < 86; ++i)
        name += "账";
    ASSERT_EQ(name.size(), 258u);
    const auto bytes = encode_mapping(mapping_of({{name, "p"}}));
    const auto at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.substr(at - 5, 5), "\x58" + le(258, 4));
    EXPECT_EQ(decode_mapping(bytes).names(), std::vector<std::string>{name});
}

// The frame under way is closed before the large text, so it holds only six bytes: 7D 94 and the
// name's 8C 01 61 94. A reader must therefore accept tags and texts between or after frames.
TEST(AccountStoreBytes, HugeValueStandsOutsideAnyFrame)
{
    const std::string value(70000, 'v');
    const auto bytes = encode_mapping(mapping_of({{"a", value}}));
    // The frame before it (7D 94 and the name), then the text unframed, then its
    // memo tag, 73 and 2E, too short for a frame of their own.
    const auto first_frame = bytes_of({0x7D, 0x94}) + short_text("a");
    const auto expected = std::string("\x80\x04\x95", 3) + le(first_frame.size(), 8) + first_frame + "\x58" +
                          le(70000, 4) + value + bytes_of({0x94, 0x73, 0x2E});
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(*decode_mapping(bytes).find("a"), value);
}

// The 700 names alone take more than 214,000 bytes, over three times 65536, so several frames are
// certain. Frames are cut only between entries' texts, never inside one, and every frame but the
// last must have reached 65536 bytes.
TEST(AccountStoreBytes, LongStoresAreCutIntoFramesBeforeATextAndRoundTrip)
{
    OrderedMap m;
    for (int i = 0; i < 700; ++i)
        m.set("name-" + std::to_string(i) + std::string(300, 'n'), std::string(200, 'p'));
    const auto bytes = encode_mapping(m);
    const auto lengths = frame_lengths(bytes);
    ASSERT_GE(lengths.size(), 3u);
    std::size_t pos = 2;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (i + 1 < lengths.size()) {
            EXPECT_GE(lengths[i], 65536u);
            // Skips this frame's nine leading bytes and its body, then the nine leading bytes of
            // the next frame, to reach the first tag inside that one.
            const auto next_tag = static_cast<unsigned char>(bytes[pos + 9 + lengths[i] + 9]);
            EXPECT_TRUE(next_tag == 0x58 || next_tag == 0x8C) << "a new frame starts with a text";
        }
        pos += 9 + lengths[i];
    }
    EXPECT_EQ(decode_mapping(bytes), m);
}

// Each 94 gives the item before it the next memo number, from 0: the mapping is 0, "a" is 1 and
// the empty text is 2. Tag 68 refers to a number in one byte, 6A in four; both must lead back to
// the same text here.
TEST(AccountStoreRead, MemoReferencesRepeatAText)
{
    // {"a": "", "b": <memo 2>, "c": <long memo 2>}: the empty text written once.
    const auto body = bytes_of({0x7D, 0x94, 0x28}) + short_text("a") + short_text("") + short_text("b") +
                      bytes_of({0x68, 0x02}) + short_text("c") + bytes_of({0x6A, 0x02, 0, 0, 0, 0x75, 0x2E});
    const auto store = std::string("\x80\x04\x95", 3) + le(body.size(), 8) + body;
    EXPECT_EQ(decode_mapping(store), mapping_of({{"a", ""}, {"b", ""}, {"c", ""}}));
}

TEST(AccountStoreRead, AcceptsWhatTheLayoutAllows)
{
    const auto base = encode_mapping(mapping_of({{"a", "b"}}));
    // Bytes after the end tag are ignored.
    EXPECT_EQ(decode_mapping(base + "trailing junk"), mapping_of({{"a", "b"}}));
    // A 0x2E inside a text is data.
    EXPECT_EQ(*decode_mapping(encode_mapping(mapping_of({{"k", "..."}}))).find("k"), "...");
    // No frame at all, and a repeated name keeps its first place with the last value.
    const auto unframed = bytes_of({0x80, 0x04, 0x7D, 0x94, 0x28}) + short_text("x") + short_text("1") +
                          short_text("y") + short_text("2") + short_text("x") + short_text("3") +
                          bytes_of({0x75, 0x2E});
    const auto m = decode_mapping(unframed);
    EXPECT_EQ(m.names(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(*m.find("x"), "3");
}

TEST(AccountStoreRead, RejectsDamagedStores)
{
    // This store is 31 bytes long: 2 of header, 9 for the frame's start and 20 of body. Dropping
    // the last six bytes cuts the password after "sec"; dropping one removes only the end tag.
    const auto good = encode_mapping(mapping_of({{"name", "secret"}}));
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case breaks the layout in its own way, and its label is printed when no error is
    // thrown. The frame past the end announces 64 bytes where three follow; the cut operand has
    // two of its eight length bytes; ED A0 80 would be U+D800, which UTF-8 does not allow; memo 5
    // is asked for when only 0 and possibly 1 can exist.
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"wrong header", bytes_of({0x80, 0x03, 0x7D, 0x94, 0x2E})},
        {"not a header", bytes_of({0x7D, 0x94, 0x2E})},
        {"unknown tag", bytes_of({0x80, 0x04, 0x7D, 0x4E, 0x2E})},
        {"cut in a text", good.substr(0, good.size() - 6)},
        {"cut in an operand", bytes_of({0x80, 0x04, 0x95, 0x01, 0x00})},
        {"frame past the end", bytes_of({0x80, 0x04, 0x95, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x7D, 0x94, 0x2E})},
        {"long text past the end", bytes_of({0x80, 0x04, 0x7D, 0x58, 0xFF, 0xFF, 0xFF, 0xFF, 'a'})},
        {"invalid UTF-8", bytes_of({0x80, 0x04, 0x7D, 0x94, 0x8C, 0x01, 0xFF, 0x8C, 0x00, 0x73, 0x2E})},
        {"encoded surrogate", bytes_of({0x80, 0x04, 0x7D, 0x8C, 0x03, 0xED, 0xA0, 0x80, 0x8C, 0x00, 0x73, 0x2E})},
        {"memo index unknown", bytes_of({0x80, 0x04, 0x7D, 0x94, 0x8C, 0x01, 'a', 0x68, 0x05, 0x73, 0x2E})},
        {"long memo index unknown", bytes_of({0x80, 0x04, 0x7D, 0x6A, 0x01, 0, 0, 0, 0x2E})},
        {"no end tag", good.substr(0, good.size() - 1)},
        {"result is a text", bytes_of({0x80, 0x04, 0x8C, 0x01, 'a', 0x2E})},
        {"value is a mapping", bytes_of({0x80, 0x04, 0x7D, 0x8C, 0x01, 'a', 0x7D, 0x73, 0x2E})},
        {"odd batch", bytes_of({0x80, 0x04, 0x7D, 0x28, 0x8C, 0x01, 'a', 0x75, 0x2E})},
        {"batch without mark", bytes_of({0x80, 0x04, 0x7D, 0x8C, 0x01, 'a', 0x8C, 0x00, 0x75, 0x2E})},
        {"setitem without mapping", bytes_of({0x80, 0x04, 0x8C, 0x00, 0x8C, 0x00, 0x8C, 0x00, 0x73, 0x2E})},
        {"memo of a mark", bytes_of({0x80, 0x04, 0x7D, 0x28, 0x94, 0x2E})},
        {"one text repeated past any real store", [] {
             // A 1 MB text, then 100 names that each refer back to it: 100 MB from a 1 MB file.
             std::string b = bytes_of({0x80, 0x04, 0x7D, 0x94, 0x58}) + le(1 << 20, 4) + std::string(1 << 20, 'x') +
                             bytes_of({0x94, 0x28});
             for (int i = 0; i < 100; ++i)
                 b += short_text("n" + std::to_string(i)) + bytes_of({0x68, 0x01});
             return b + bytes_of({0x75, 0x2E});
         }()},
    };
    for (const auto& c : cases)
        EXPECT_THROW(decode_mapping(c.bytes), StoreFormatError) << c.what;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder that is
// removed afterwards. file() only names the store; nothing exists there until a test writes it.
class AccountStoreFile : public TempHome {
protected:
    std::filesystem::path file() const { return std::filesystem::path(dir_.path().toStdString()) / "pddaccounts.pkl"; }
    QTemporaryDir dir_;
};

// Looks at the raw file as well as the loaded accounts, because a round trip alone would also
// succeed with passwords written in clear. The empty password must come back as an empty one, not
// as a missing entry.
TEST_F(AccountStoreFile, PasswordsAreStoredProtectedAndReadBack)
{
    Accounts a;
    a.set("店铺一", "s3cret-password");
    a.set("shop2", "");
    save_accounts(file(), a);
    const auto raw = read_all(file());
    EXPECT_EQ(raw.find("s3cret-password"), std::string::npos);
    const auto stored = decode_mapping(raw);
    EXPECT_TRUE(censhuo::is_protected(*stored.find("店铺一")));
    EXPECT_NE(raw.find("店铺一"), std::string::npos) << "names are kept in clear";

    const auto back = load_accounts(file());
    EXPECT_EQ(back.names(), (std::vector<std::string>{"店铺一", "shop2"}));
    EXPECT_EQ(*back.password("店铺一"), "s3cret-password");
    EXPECT_EQ(*back.password("shop2"), "");
}

// A store may hold values without the protection marker. Loading uses them as they are and leaves
// the file alone; the next save writes them protected, so old stores change over without a
// separate step.
TEST_F(AccountStoreFile, PlainValueIsUsedAndProtectedAtTheNextSave)
{
    write_all(file(), encode_mapping(mapping_of({{"old", "plainpw"}})));
    auto a = load_accounts(file());
    EXPECT_EQ(*a.password("old"), "plainpw");
    save_accounts(file(), a);
    EXPECT_EQ(read_all(file()).find("plainpw"), std::string::npos);
    EXPECT_EQ(*load_accounts(file()).password("old"), "plainpw");
}

// The value carries the marker but cannot be opened, so the account is listed as sealed. A save
// must write that value back byte for byte and in its place: dropping it or protecting it again
// would lose a password that could perhaps still be opened elsewhere.
TEST_F(AccountStoreFile, ValueThatCannotBeUnprotectedIsKeptAsStored)
{
    const std::string sealed = std::string(censhuo::kProtectedMarker) + "AAAA";
    write_all(file(), encode_mapping(mapping_of({{"foreign", sealed}, {"mine", "pw"}})));
    auto a = load_accounts(file());
    EXPECT_EQ(a.sealed_names(), std::vector<std::string>{"foreign"});
    a.set("new", "x");
    save_accounts(file(), a);
    const auto stored = decode_mapping(read_all(file()));
    EXPECT_EQ(*stored.find("foreign"), sealed);
    EXPECT_EQ(stored.names(), (std::vector<std::string>{"foreign", "mine", "new"}));
}

TEST_F(AccountStoreFile, MissingFileIsEmptyAndUnreadableFileIsKeptAsideBeforeASave)
{
    EXPECT_TRUE(load_accounts(file()).empty());

    const auto good = encode_mapping(mapping_of({{"a", "b"}}));
    // Fifteen of the 23 bytes: header, frame start, 7D 94 and 8C 01, so the cut falls right before
    // the name's single character.
    const auto damaged = good.substr(0, 15);
    write_all(file(), damaged);
    EXPECT_THROW(load_accounts(file()), StoreFormatError);
    // load_accounts_or_empty hides the error, so its caller cannot tell a damaged store from a
    // missing one. That is why the save below has to keep the old file: otherwise an empty list
    // would overwrite whatever could still be recovered.
    EXPECT_TRUE(load_accounts_or_empty(file()).empty());
    EXPECT_EQ(read_all(file()), damaged) << "reading never changes the file";

    censhuo::testing::ConsoleCapture console;
    Accounts a;
    a.set("new", "pw");
    save_accounts(file(), a);
    console.restore();

    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(file().parent_path()))
        if (e.path().filename().string().starts_with("pddaccounts.pkl.unreadable-"))
            aside.push_back(e.path());
    // Must be fatal: the checks below use aside[0], which does not exist if nothing was kept.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_all(aside[0]), damaged);
    EXPECT_TRUE(console.contains(aside[0].filename().string())) << console.text();
    EXPECT_EQ(load_accounts(file()).names(), std::vector<std::string>{"new"});

    // A readable store is simply replaced.
    save_accounts(file(), Accounts{});
    EXPECT_EQ(read_all(file()), bytes_of({0x80, 0x04, 0x7D, 0x94, 0x2E}));
}

TEST_F(AccountStoreFile, StoreDamagedAfterThisProcessWroteItIsStillKeptAside)
{
    // A save skips re-reading a store this process has just written or read;
    // any change to the file since must bring the check back.
    Accounts a;
    a.set("店铺一", "pw");
    const auto count_aside = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(file().parent_path()))
            n += e.path().filename().string().starts_with("pddaccounts.pkl.unreadable-") ? 1 : 0;
        return n;
    };
    censhuo::testing::ConsoleCapture console;

    save_accounts(file(), a);
    // The name's bytes begin at offset 15, so 20 bytes end inside it and the store can no longer
    // be read.
    write_all(file(), read_all(file()).substr(0, 20)); // cut short: another size
    save_accounts(file(), a);
    EXPECT_EQ(count_aside(), 1);

    // Damaged in place, same size, same file: only its modification time tells.
    (void)load_accounts(file());
    // The load before this makes the process know the file in its present state, which is the
    // situation in which a save would skip the check.
    std::string bytes = read_all(file());
    bytes[0] = 0x00;
    {
        // Opened for reading and writing, the file is not truncated, so only its first byte
        // changes. The block closes the stream before the time is set below; a later flush would
        // set the time again.
        std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
        f.write(bytes.data(), 1);
    }
    // Moved on by two seconds because file times can be coarse: a change so soon after the save
    // might otherwise carry the same time.
    std::filesystem::last_write_time(file(), std::filesystem::last_write_time(file()) + std::chrono::seconds(2));
    save_accounts(file(), a);
    console.restore();
    // Two files are expected, so the second one set aside needs a name of its own and must not
    // replace the first.
    EXPECT_EQ(count_aside(), 2) << console.text();
    EXPECT_EQ(load_accounts(file()).names(), std::vector<std::string>{"店铺一"});
}

// Only the last folder is missing. The save neither creates it nor gives up silently; the caller
// gets a StoreWriteError it can show.
TEST_F(AccountStoreFile, WriteFailureIsReported)
{
    Accounts a;
    a.set("x", "y");
    EXPECT_THROW(save_accounts(file().parent_path() / "no-such-folder" / "pddaccounts.pkl", a), StoreWriteError);
}

// The mode must be 0600 after each save, whatever the old file had: the second half opens the
// store to others with 0644 first, so taking over the previous permissions would fail here. The
// mask 0777 removes the file type bits from st_mode.
TEST_F(AccountStoreFile, StoreIsReadableByTheUserOnly)
{
    Accounts a;
    a.set("店铺一", "pw");
    save_accounts(file(), a);
    struct stat st {};
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600) << "a new store";

    ASSERT_EQ(chmod(file().c_str(), 0644), 0);
    a.set("shop2", "pw2");
    save_accounts(file(), a);
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600) << "a store that others could read before";
    EXPECT_EQ(load_accounts(file()).names(), (std::vector<std::string>{"店铺一", "shop2"}));
}

TEST(AccountStoreMap, BehavesLikeAnOrderedListOfUniqueNames)
{
    // A plain list of pairs is the reference: every operation on both, compared
    // after each step. Few names, so that setting again, erasing and adding back
    // happen often, across several growths of the index.
    std::vector<std::pair<std::string, std::string>> reference;
    OrderedMap m;
    // A fixed seed gives the same sequence on every run, so a step number printed by a failure can
    // be reached again.
    std::mt19937 random(20240501);
    for (int step = 0; step < 20000; ++step) {
        // The first 10,000 steps draw from 3000 names, which makes the map grow; the rest draw
        // from 40, so that the same few names are set, erased and added back again and again among
        // the many left over.
        const std::string name = "n" + std::to_string(random() % (step < 10000 ? 3000 : 40));
        const auto at = std::find_if(reference.begin(), reference.end(), [&](const auto& e) { return e.first == name; });
        // Half of the draws set, a quarter erase and a quarter look up. Setting a known name keeps
        // its place, while a name erased before goes to the end; the reference list does the same.
        switch (random() % 4) {
        case 0:
        case 1: {
            const std::string value = std::to_string(step);
            m.set(name, value);
            if (at == reference.end())
                reference.emplace_back(name, value);
            else
                at->second = value;
            break;
        }
        case 2:
            ASSERT_EQ(m.erase(name), at != reference.end()) << step;
            if (at != reference.end())
                reference.erase(at);
            break;
        default: {
            const std::string* found = m.find(name);
            ASSERT_EQ(found != nullptr, at != reference.end()) << step;
            if (found) {
                ASSERT_EQ(*found, at->second) << step;
            }
        }
        }
        // Comparing all entries walks the whole list, so it is done at every 97th step and for the
        // last 99; erase and find have their results checked whenever they are drawn.
        if (step % 97 == 0 || step > 19900) {
            ASSERT_EQ(m.entries(), reference) << step;
        }
    }
    for (const auto& [name, value] : reference)
        EXPECT_EQ(*m.find(name), value);

    // Entries given with a repeated name: the first place, the last value.
    const auto merged = OrderedMap::from_unique({{"a", "1"}, {"b", "2"}, {"a", "3"}});
    // Besides the merged list, the lookup must agree: an index still pointing at the first "a" as
    // it was given would return "1".
    EXPECT_EQ(merged.entries(), (std::vector<OrderedMap::Entry>{{"a", "3"}, {"b", "2"}}));
    EXPECT_EQ(*merged.find("a"), "3");
}

// The accounts window reads a store from its file a block at a time; that reader
// must agree with the reader of bytes in memory on everything.
class AccountStoreFileReader : public TempHome {
protected:
    std::filesystem::path file() const { return std::filesystem::path(dir_.path().toStdString()) / "dyaccounts.pkl"; }
    QTemporaryDir dir_;
};

TEST_F(AccountStoreFileReader, AgreesWithTheReaderInMemory)
{
    // Built by hand and without frames: about 540,000 bytes in a single group. The i % 7 varies
    // the name lengths, so texts meet the reader's block boundaries at different offsets.
    std::string long_body = bytes_of({0x7D, 0x94, 0x28});
    std::vector<OrderedMap::Entry> long_entries;
    for (int i = 0; i < 900; ++i) {
        // 900 pairs of about 600 bytes cross several of the reader's blocks.
        const std::string name = "名" + std::to_string(i) + std::string(300 + i % 7, 'n');
        const std::string value = std::string(280, 'p') + std::to_string(i);
        long_entries.emplace_back(name, value);
        long_body += "\x58" + le(name.size(), 4) + name + "\x94" + "\x58" + le(value.size(), 4) + value + "\x94";
    }
    // The last value refers back to the first name, written long before.
    long_body += short_text("last") + bytes_of({0x6A, 0x01, 0, 0, 0, 0x75, 0x2E});
    long_entries.emplace_back("last", long_entries[0].first);

    struct Case {
        const char* what;
        std::string bytes;
        std::vector<OrderedMap::Entry> entries;
    };
    OrderedMap big;
    for (int i = 0; i < 2500; ++i)
        big.set("店铺" + std::to_string(i) + std::string(250, 'n'), std::string(300, 'p') + std::to_string(i));
    // The entries are written out for each case instead of comparing the two readers with each
    // other, so a mistake they share would still be found. In the last case a finished mapping {x:
    // 1} is left below a second one; the result is the one on top when the end tag comes.
    const std::vector<Case> cases = {
        {"writer's own, batches larger than a block", encode_mapping(big), big.entries()},
        {"writer's own, one huge value", encode_mapping(mapping_of({{"a", std::string(300000, 'v')}, {"b", "c"}})),
         {{"a", std::string(300000, 'v')}, {"b", "c"}}},
        {"long, with a reference across blocks", "\x80\x04" + long_body, long_entries},
        {"references to earlier texts",
         bytes_of({0x80, 0x04, 0x7D, 0x94, 0x28}) + short_text("a") + short_text("") + short_text("b") +
             bytes_of({0x68, 0x02}) + short_text("c") + bytes_of({0x6A, 0x02, 0, 0, 0, 0x75, 0x2E}),
         {{"a", ""}, {"b", ""}, {"c", ""}}},
        {"repeated name, no frame, trailing bytes",
         bytes_of({0x80, 0x04, 0x7D, 0x28}) + short_text("x") + short_text("1") + short_text("y") + short_text("2") +
             short_text("x") + short_text("3") + bytes_of({0x75, 0x2E}) + "junk",
         {{"x", "3"}, {"y", "2"}}},
        {"result is not the first mapping",
         bytes_of({0x80, 0x04, 0x7D, 0x8C, 0x01, 'x', 0x8C, 0x01, '1', 0x73, 0x7D, 0x8C, 0x01, 'a', 0x8C, 0x01, 'b',
                   0x73, 0x2E}),
         {{"a", "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_all(file(), c.bytes);
        EXPECT_EQ(decode_mapping(c.bytes).entries(), c.entries);
        // These values carry no protection marker, so the loaded accounts hold them unchanged and
        // can be compared with the stored entries directly.
        EXPECT_EQ(load_accounts(file()).entries(), c.entries);
    }

    // Damaged stores, cut at every few bytes of a long one as well.
    std::vector<std::string> damaged = {
        bytes_of({0x80, 0x04, 0x7D, 0x58, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}),
        bytes_of({0x80, 0x04, 0x95, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x7D, 0x94, 0x2E}),
        bytes_of({0x80, 0x04, 0x7D, 0x94, 0x8C, 0x01, 'a', 0x68, 0x05, 0x73, 0x2E}),
        bytes_of({0x80, 0x04, 0x7D, 0x94, 0x8C, 0x01, 0xFF, 0x8C, 0x00, 0x73, 0x2E}),
    };
    const std::string whole = "\x80\x04" + long_body;
    // Starts with one byte, half a header, and goes on in steps of some 14,000 bytes. Since cut
    // stays below the full size, each piece lacks at least the end tag and must be refused by both
    // readers.
    for (std::size_t cut = 1; cut < whole.size(); cut += whole.size() / 37)
        damaged.push_back(whole.substr(0, cut));
    for (const auto& bytes : damaged) {
        SCOPED_TRACE(bytes.size());
        write_all(file(), bytes);
        EXPECT_THROW(decode_mapping(bytes), StoreFormatError);
        EXPECT_THROW(load_accounts(file()), StoreFormatError);
    }
}

// Every sample file must decode, apart from cut_short.pkl, which must be refused. The count at the
// end keeps the test from passing on an empty folder, where the loop would check nothing.
TEST(AccountStoreRead, SeedCorpusHoldsStoresAndOneDamagedFile)
{
    int seeds = 0;
    for (const auto& e : std::filesystem::directory_iterator(censhuo::testing::build_path(FUZZ_CORPUS_DIR))) {
        SCOPED_TRACE(e.path().filename().string());
        ++seeds;
        const auto bytes = read_all(e.path());
        if (e.path().filename() == "cut_short.pkl")
            EXPECT_THROW(decode_mapping(bytes), StoreFormatError);
        else
            EXPECT_NO_THROW(decode_mapping(bytes));
    }
    EXPECT_GE(seeds, 5);
}
