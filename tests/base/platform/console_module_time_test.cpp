/*
 * Checks stop requests, module files, system libraries and local time against the running system.
 * A stop request is tried in a helper process, which leaves its result in a file for the test to
 * read. Expected file names and error texts are chosen per system by the preprocessor. The local
 * time tests change the time zone of the whole process and put the old one back afterwards.
 */
#include "base/platform/console.h"
#include "base/platform/local_time.h"
#include "base/platform/module_file.h"
#include "base/platform/system_library.h"
#include "platform_test_support.h"

#include <csignal>
#include <cstdlib>
#include <ctime>

namespace censhuo::platform::test {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Ctrl+C and termination as a stop request (in the helper: handlers are process-wide)

struct StopCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Handed to the helper as its last argument to choose the event.
    const char* kind;
    int signal;
    // Makes gtest show the case by its name in messages instead of dumping its bytes.
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class ConsoleStopRequest : public ::testing::TestWithParam<StopCase> {};

TEST_P(ConsoleStopRequest, EventBecomesAStopRequestAndTheSignalsStatus)
{
    ScratchFolder folder;
    const fs::path out = folder / "停止.txt";
    ProcessTree child = ProcessTree::start(helper_argv({"stop", path_text(out), GetParam().kind}));
    // A stopped process ends with 128 plus the signal number, so SIGINT (2) gives 130 and SIGTERM
    // (15) gives 143. An empty optional fails the comparison too.
    ASSERT_EQ(child.wait_for(30s), std::optional<int>(128 + GetParam().signal));
    const std::string result = read_file(out);
    // The helper writes the route, a blank and the signal number, as in "route 2".
    const auto blank = result.find(' ');
    // Must stop the test here: npos + 1 wraps to 0, and the number would then be read from the
    // start of the text.
    ASSERT_NE(blank, std::string::npos) << result;
    EXPECT_EQ(std::stoi(result.substr(blank + 1)), GetParam().signal);
    // How the request came: a real signal or console event, or the handler called as Windows calls it.
    RecordProperty("route", result.substr(0, blank));
    std::cout << "[          ] route: " << result.substr(0, blank) << "\n";
}

// Closing the console exists as an event only on Windows and is expected to count as SIGTERM, so
// it shares that status.
INSTANTIATE_TEST_SUITE_P(Events, ConsoleStopRequest,
                         ::testing::Values(StopCase{"CtrlC", "int", SIGINT}, StopCase{"Terminate", "term", SIGTERM}
#if defined(_WIN32)
                                           ,
                                           StopCase{"ConsoleClosed", "close", SIGTERM}
#endif
                                           ),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleStop, OnePerProcessAndNoSignalBeforeOne)
{
    ConsoleStop first([] {});
    EXPECT_EQ(first.signal(), 0);
    // Without a signal the status passed in comes back unchanged.
    EXPECT_EQ(first.exit_status(5), 5);
    // `first` is still alive at this point, which is what makes the second constructor throw.
    EXPECT_THROW(ConsoleStop second([] {}), std::logic_error);
}

// ---------------------------------------------------------------------------
// Module files

fs::path test_module() { return executable_dir() / module_file_name("platform_test_module"); }

TEST(ModuleFile, LoadedFromAChineseFolderAndItsEntryCalled)
{
    ScratchFolder folder;
    // Both the folder and the file have Chinese names, so each part of the path has to survive
    // conversion for the system's loader.
    const fs::path copy = folder / "模块" / module_file_name("测试模块");
    create_folders(copy.parent_path());
    fs::copy_file(test_module(), copy);
    for (const fs::path& file : {test_module(), copy}) {
        std::string error;
        ModuleFile module = ModuleFile::load(file, &error);
        ASSERT_TRUE(module.loaded()) << path_text(file) << ": " << error;
        // A symbol lookup knows nothing of signatures, so the type given here has to match the
        // function in the library.
        auto twice = module.function<int (*)(int)>("censhuo_platform_test_twice");
        ASSERT_NE(twice, nullptr);
        EXPECT_EQ(twice(21), 42);
        std::string symbol_error;
        EXPECT_EQ(module.symbol("no_such_entry", &symbol_error), nullptr);
        EXPECT_FALSE(symbol_error.empty());
    }
}

struct BadModuleCase {
    const char* name;
    std::string content; // what the file holds; empty: no file at all
    friend void PrintTo(const BadModuleCase& c, std::ostream* os) { *os << c.name; }
};

class ModuleFileFailure : public ::testing::TestWithParam<BadModuleCase> {};

TEST_P(ModuleFileFailure, FailureGivesTheSystemsText)
{
    ScratchFolder folder;
    const fs::path file = folder / module_file_name("坏模块");
    // For the missing case nothing is written, and the load meets a path that does not exist.
    if (!GetParam().content.empty())
        write_file_atomically(file, GetParam().content, Access::usual);
    std::string error;
    ModuleFile module = ModuleFile::load(file, &error);
    EXPECT_FALSE(module.loaded());
    // The path has to be in the message along with the system's reason, so that a reader knows
    // which file failed.
    EXPECT_NE(error.find(path_text(file)), std::string::npos) << error;
#if defined(_WIN32)
    EXPECT_NE(error.find(system_text(GetParam().content.empty() ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT)),
              std::string::npos)
        << error;
#else
    // The content is four characters, 12 bytes in UTF-8, which is less than an ELF header; hence
    // "file too short". Longer text would bring a different message.
    EXPECT_NE(error.find(GetParam().content.empty() ? "No such file or directory" : "file too short"),
              std::string::npos)
        << error;
#endif
}

INSTANTIATE_TEST_SUITE_P(Files, ModuleFileFailure,
                         ::testing::Values(BadModuleCase{"Missing", ""}, BadModuleCase{"NotALibrary", "不是模块"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleFile, FileNameHasTheSystemsExtension)
{
#if defined(_WIN32)
    EXPECT_EQ(module_file_name("dataup"), "dataup.dll");
#elif defined(__APPLE__)
    EXPECT_EQ(module_file_name("dataup"), "dataup.dylib");
#else
    EXPECT_EQ(module_file_name("dataup"), "dataup.so");
#endif
}

// The version is dropped on Windows, stands before the extension on macOS and after it elsewhere.
TEST(ModuleFile, SystemLibraryFileNameAsTheSystemInstallsIt)
{
#if defined(_WIN32)
    EXPECT_EQ(system_library_file_name("libpq", 5), "libpq.dll");
#elif defined(__APPLE__)
    EXPECT_EQ(system_library_file_name("libpq", 5), "libpq.5.dylib");
#else
    EXPECT_EQ(system_library_file_name("libpq", 5), "libpq.so.5");
#endif
}

// A library loaded at its first use: its functions are bound by name; a library
// or function that is missing is a SystemLibraryError naming it.
TEST(SystemLibrary, BindsFunctionsByNameAndNamesWhatIsMissing)
{
#if defined(_WIN32)
    const SystemLibrary system("kernel32", 0);
    // Taking the type from the system header keeps the pointer's signature in step with the real
    // function.
    decltype(&::GetCurrentProcessId) current_id = nullptr;
    system.bind(current_id, "GetCurrentProcessId");
    ASSERT_NE(current_id, nullptr);
    EXPECT_EQ(current_id(), ::GetCurrentProcessId());
#else
    const SystemLibrary system("libc", 6);
    decltype(&::getpid) current_id = nullptr;
    system.bind(current_id, "getpid");
    ASSERT_NE(current_id, nullptr);
    // Equal results from the bound pointer and the direct call show that the right function was
    // found.
    EXPECT_EQ(current_id(), ::getpid());
#endif

    void (*absent)() = nullptr;
    try {
        system.bind(absent, "censhuo_no_such_function");
        // Reached only if bind returns normally; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "a missing function was bound";
    } catch (const SystemLibraryError& e) {
        EXPECT_EQ(e.symbol(), "censhuo_no_such_function");
        EXPECT_EQ(e.file(), system.file_name());
        EXPECT_NE(std::string(e.what()).find("缺少 censhuo_no_such_function"), std::string::npos) << e.what();
    }
    // A failed bind must leave the caller's pointer as it was.
    EXPECT_EQ(absent, nullptr);

    try {
        SystemLibrary missing("libcenshuo_no_such_library", 3);
        ADD_FAILURE() << "a missing library was loaded";
    } catch (const SystemLibraryError& e) {
        // An empty symbol tells a library that would not load from a function missing in a loaded
        // one.
        EXPECT_TRUE(e.symbol().empty());
        EXPECT_EQ(e.file(), system_library_file_name("libcenshuo_no_such_library", 3));
        EXPECT_FALSE(e.detail().empty()); // the system's own text
        EXPECT_EQ(std::string(e.what()).rfind("无法加载 " + e.file(), 0), 0u) << e.what();
    }
}

// ---------------------------------------------------------------------------
// Local time in Asia/Shanghai (UTC+8 all year since 1992)

class LocalTimeShanghai : public ::testing::TestWithParam<std::pair<std::time_t, const char*>> {
protected:
    void SetUp() override { set_zone(shanghai()); }
    void TearDown() override { set_zone(old_); }

    static std::optional<std::string> shanghai()
    {
#if defined(_WIN32)
        // The sign follows POSIX, which counts hours west of UTC, so -8 means eight hours ahead.
        return "CST-8"; // the C runtime knows no zone names, only offsets
#else
        return "Asia/Shanghai";
#endif
    }
    static void set_zone(const std::optional<std::string>& zone)
    {
#if defined(_WIN32)
        // An empty value removes the variable in the Windows C runtime, which matches unsetenv
        // below.
        _putenv(("TZ=" + zone.value_or("")).c_str());
        _tzset();
#else
        if (zone)
            ::setenv("TZ", zone->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
#endif
    }
    // Read when the fixture is constructed, before SetUp changes the zone; empty if TZ was not
    // set.
    std::optional<std::string> old_ = environment_variable("TZ");
};

TEST_P(LocalTimeShanghai, FixedUnixTimeGivesItsLocalTime)
{
    const auto tm = local_time(GetParam().first);
    ASSERT_TRUE(tm.has_value());
    char text[32];
    // strftime returns 0 if the text does not fit; this format needs 20 bytes with the closing
    // null.
    ASSERT_GT(std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &*tm), 0u);
    EXPECT_STREQ(text, GetParam().second);
}

// Time 0 shows the plain eight-hour shift. 1735660799 and 1735660800 are one second apart across
// the local New Year, while UTC is still at 16:00 on 31 December.
INSTANTIATE_TEST_SUITE_P(Times, LocalTimeShanghai,
                         ::testing::Values(std::pair<std::time_t, const char*>{0, "1970-01-01 08:00:00"},
                                           std::pair<std::time_t, const char*>{951782400, "2000-02-29 08:00:00"},
                                           std::pair<std::time_t, const char*>{1700000000, "2023-11-15 06:13:20"},
                                           std::pair<std::time_t, const char*>{1735660799, "2024-12-31 23:59:59"},
                                           std::pair<std::time_t, const char*>{1735660800, "2025-01-01 00:00:00"},
                                           // Past the 32-bit end of time.
                                           std::pair<std::time_t, const char*>{2147483648, "2038-01-19 11:14:08"}));

// A plain TEST_F on a parameterised fixture has no parameter, so SetUp and TearDown must do
// without GetParam().
TEST_F(LocalTimeShanghai, TimeOutOfTheSystemsRangeGivesNothing)
{
    // 10^17 seconds is over three billion years, more than the int that holds the year in std::tm
    // can take.
    EXPECT_FALSE(local_time(static_cast<std::time_t>(100000000000000000LL)).has_value());
}

} // namespace
} // namespace censhuo::platform::test
