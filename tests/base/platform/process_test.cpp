/*
 * Tests how programs are started, waited for and ended, using the platform_test_helper program as
 * a real child. The quoting tests only compare strings, so the Windows rules are checked on other
 * systems too; the argument tests then send awkward arguments through a real start and read back
 * what the child wrote to a file. The tree tests start a child that starts a grandchild, and check
 * that both end with the ProcessTree or, once released, outlive it.
 */
#include "base/platform/process.h"
#include "platform_test_support.h"

#include <cstring>

namespace censhuo::platform::test {
namespace {

using namespace std::chrono_literals;

struct QuoteCase {
    const char* name;
    std::vector<std::string> argv;
    std::string line;
    // GoogleTest finds this by argument-dependent lookup and prints the short name in place of the
    // object's raw bytes.
    friend void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }
};

class CommandLine : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(CommandLine, ArgumentsAreQuotedForTheWindowsRules)
{
    EXPECT_EQ(windows_command_line(GetParam().argv), GetParam().line);
}

// Backslashes are special only in front of a quote. In BackslashesBeforeAQuote the single
// backslash is doubled and one more escapes the quote, making three. In TrailingBackslashInQuotes
// the last one is doubled because the closing quote follows it, while in BackslashesElsewhereStay
// nothing changes, not even quotes being added.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        QuoteCase{"ProgramAlwaysQuoted", {R"(C:\Program Files\浏览器\chrome.exe)"},
                  R"("C:\Program Files\浏览器\chrome.exe")"},
        QuoteCase{"PlainArgumentsAsTheyAre", {"p", "--flag=1", "中文"}, R"("p" --flag=1 中文)"},
        QuoteCase{"Empty", {"p", ""}, R"("p" "")"},
        QuoteCase{"Blank", {"p", "a b"}, R"("p" "a b")"},
        QuoteCase{"Quote", {"p", R"(say "hi")"}, R"("p" "say \"hi\"")"},
        QuoteCase{"BackslashesBeforeAQuote", {"p", R"(a\"b)"}, R"("p" "a\\\"b")"},
        QuoteCase{"TrailingBackslashInQuotes", {"p", R"(C:\my dir\)"}, R"("p" "C:\my dir\\")"},
        QuoteCase{"BackslashesElsewhereStay", {"p", R"(C:\a\b)"}, R"("p" C:\a\b)"},
        QuoteCase{"Tab", {"p", "a\tb"}, "\"p\" \"a\tb\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Windows reads the program name up to the next quote and knows no escape inside it, so such a
// path cannot be expressed. An empty list has no program to name and is refused too.
TEST(CommandLine, ProgramPathWithAQuoteIsRefused)
{
    EXPECT_THROW(windows_command_line({"a\"b.exe"}), ProcessError);
    EXPECT_THROW(windows_command_line({}), ProcessError);
}

struct EchoCase {
    const char* name;
    std::vector<std::string> args;
    friend void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }
};

class ChildArguments : public ::testing::TestWithParam<EchoCase> {
protected:
    ScratchFolder folder;
};

// Split at the NUL bytes the helper ends each argument with.
std::vector<std::string> split_args(const std::string& bytes)
{
    // A piece is added only when its NUL is reached, so an empty argument survives: the bytes a,
    // NUL, NUL give "a" and "". Bytes after the last NUL would be dropped.
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0') {
            args.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    return args;
}

TEST_P(ChildArguments, ChildReceivesThemExactly)
{
    const fs::path out = folder / "参数.txt";
    // The helper echoes from its argument 3 on, so the program, the mode and this output path do
    // not appear in the file.
    auto argv = helper_argv({"echo", path_text(out)});
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ProcessTree child = ProcessTree::start(argv);
    EXPECT_GT(child.pid(), 0);
    // The helper writes the file before it exits with 0, so the file can be read once this wait
    // has succeeded.
    ASSERT_EQ(child.wait_for(30s), std::optional<int>(0));
    EXPECT_EQ(split_args(read_file(out)), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ChildArguments,
    ::testing::Values(EchoCase{"Spaces", {"a b", "  leading and trailing  ", "x"}},
                      EchoCase{"Quotes", {R"("quoted")", R"(he said "hi")", "\"", R"(a\"b)", R"(\\"\\)"}},
                      EchoCase{"Chinese", {"中文参数", "店铺 名称", "--user-data-dir=C:\\用户\\资料"}},
                      EchoCase{"EmptyAndBackslashes", {"", R"(C:\my dir\)", R"(C:\a\b\)", "\\"}},
                      // No shell sees them: its special characters arrive as they are.
                      EchoCase{"ShellCharacters", {"%PATH%", "$HOME", "a&b|c", "<in>", "^x", "'single'", "*?"}},
                      EchoCase{"TabsAndNewlines", {"a\tb", "line1\nline2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessTree, OutputGoesToTheNamedFileAsUtf8)
{
    ScratchFolder folder;
    const fs::path out = folder / "输出.log";
    StartOptions options;
    options.output_file = out;
    ProcessTree child = ProcessTree::start(helper_argv({"print", "第一行", "second"}), options);
    ASSERT_EQ(child.wait_for(30s), std::optional<int>(0));
    // The comparison is byte for byte: line ends turned into CR LF, or a byte order mark, would
    // fail it.
    EXPECT_EQ(read_file(out), "第一行\nsecond\n");
}

TEST(ProcessTree, ExitCodeIsReported)
{
    ProcessTree child = ProcessTree::start(helper_argv({"exit", "7"}));
    EXPECT_EQ(child.wait_for(30s), std::optional<int>(7));
    EXPECT_FALSE(child.running());
}

TEST(ProcessTree, MissingProgramGivesTheSystemsReason)
{
    ScratchFolder folder;
    const std::string missing = path_text(folder / "不存在.exe");
    // The failure has to come out of start() itself, not later as an exit code of some child.
    try {
        ProcessTree::start({missing, "x"});
        ADD_FAILURE() << "a missing program was started";
    } catch (const ProcessError& e) {
        EXPECT_EQ(std::string(e.what()), "无法启动程序 " + missing + ": " + e.reason());
#if defined(_WIN32)
        EXPECT_EQ(e.reason(), system_text(ERROR_FILE_NOT_FOUND));
#else
        EXPECT_EQ(e.reason(), std::strerror(ENOENT));
#endif
    }
}

// end_call ends the tree while its owner is still alive; owner_destroyed leaves the work to the
// ProcessTree destructor.
enum class Ending { end_call, owner_destroyed };

struct TreeCase {
    const char* name;
    Ending ending;
    friend void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }
};

class TreeEnd : public ::testing::TestWithParam<TreeCase> {
protected:
    ScratchFolder folder;

    // Starts the helper that starts a grandchild; returns the grandchild's pid.
    long long start_tree(ProcessTree& tree, TreeLifetime lifetime)
    {
        const fs::path pid_file = folder / "孙进程.pid";
        StartOptions options;
        options.lifetime = lifetime;
        tree = ProcessTree::start(helper_argv({"tree", path_text(pid_file)}), options);
        // The helper writes the pid file atomically, so once it exists it holds the whole number.
        // This function returns a value, so ASSERT macros cannot be used here; on failure it
        // returns 0, which the callers' checks on the pid reject.
        EXPECT_TRUE(eventually([&] { return fs::exists(pid_file); })) << "no grandchild started";
        if (!fs::exists(pid_file))
            return 0;
        return std::stoll(read_file(pid_file));
    }
};

TEST_P(TreeEnd, EndingTheTreeEndsTheGrandchild)
{
    // The pids live outside the inner block because they are checked after the tree object is
    // gone.
    long long grandchild = 0;
    long long child = 0;
    {
        ProcessTree tree;
        grandchild = start_tree(tree, TreeLifetime::ends_with_owner);
        child = tree.pid();
        ASSERT_GT(grandchild, 0);
        ASSERT_TRUE(process_running(grandchild));
        ASSERT_TRUE(tree.running());
        if (GetParam().ending == Ending::end_call) {
            tree.end();
            EXPECT_FALSE(tree.running());
        }
    }
    // The grandchild is given time to disappear, but the child gets a single check afterwards, so
    // it must be gone by then.
    EXPECT_TRUE(eventually([&] { return !process_running(grandchild); })) << "the grandchild outlived the tree";
    EXPECT_FALSE(process_running(child));
}

INSTANTIATE_TEST_SUITE_P(Endings, TreeEnd,
                         ::testing::Values(TreeCase{"End", Ending::end_call},
                                           TreeCase{"OwnerDestroyed", Ending::owner_destroyed}),
                         [](const auto& info) { return std::string(info.param.name); });

// Shares the fixture but runs once without a parameter, so GetParam() must not be called here.
TEST_F(TreeEnd, ReleasedTreeOutlivesItsOwner)
{
    long long grandchild = 0;
    long long child = 0;
    {
        ProcessTree tree;
        grandchild = start_tree(tree, TreeLifetime::ends_with_owner);
        child = tree.pid();
        // The tree was started with ends_with_owner, so this call has to override that before the
        // block closes.
        tree.release();
    }
    ASSERT_GT(grandchild, 0);
    std::this_thread::sleep_for(scaled(200ms)); // give a wrong kill time to show
    EXPECT_TRUE(process_running(grandchild));
    EXPECT_TRUE(process_running(child));
    // No owner is left to end them, so both are killed by pid; otherwise they would sleep on for
    // up to a minute.
    kill_process(grandchild);
    kill_process(child);
    EXPECT_TRUE(eventually([&] { return !process_running(grandchild) && !process_running(child); }));
}

} // namespace
} // namespace censhuo::platform::test
