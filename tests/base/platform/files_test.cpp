/*
 * Tests the file, environment and browser lookup functions against the real file system, with
 * Chinese names and contents so that a loss of UTF-8 on the way to the system or back shows up.
 * The fixtures work inside a ScratchFolder that is removed with them, and variables are changed
 * through ScopedVariable, which puts the old value back. The browser tests plant fake programs in
 * the scratch folder, point the variables at them, and check which paths are offered, in what
 * order, and which one is found.
 */
#include "base/platform/browser_paths.h"
#include "base/platform/files.h"
#include "platform_test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace censhuo::platform::test {
namespace {

// ---------------------------------------------------------------------------
// Folders and files with Chinese names

class ChineseFiles : public ::testing::Test {
protected:
    ScratchFolder scratch;
    // Built from scratch, so it must stay declared after it: members are initialised in
    // declaration order. Nothing is on disk under this path until a test calls create_folders.
    fs::path folder = scratch / "店铺资料/子文件夹";
    fs::path file = folder / u8("账号 记录.dat");

    // Iteration order is unspecified, so a direct comparison of the result suits only a folder
    // with a single entry. A missing folder makes the iterator throw.
    std::vector<std::string> names_in_folder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(path_text(entry.path().filename()));
        return names;
    }
};

TEST_F(ChineseFiles, FolderCreatedAndFileWrittenAtomicallyAndReadBack)
{
    create_folders(folder);
    create_folders(folder); // an existing folder is fine
    ASSERT_TRUE(fs::is_directory(folder));
    // The explicit length keeps the bytes after the NUL, where a plain C string would end: 6 + 1 +
    // 9 + 1 = 17 bytes. The 0xff is not valid UTF-8, so contents must pass through as raw bytes.
    const std::string first = std::string("密码\0二进制\xff", 17) + "第一版";
    write_file_atomically(file, first);
    EXPECT_EQ(read_file(file), first);
    write_file_atomically(file, "第二版");
    EXPECT_EQ(read_file(file), "第二版");
    // Empty content must leave an existing, empty file, not a missing one.
    write_file_atomically(file, "");
    EXPECT_EQ(read_file(file), "");
    // No temporary file is left beside it.
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"账号 记录.dat"});
}

TEST_F(ChineseFiles, ReplacedFileIsANewFileUnderTheSameName)
{
    create_folders(folder);
    write_file_atomically(file, "旧");
    const auto before = file_identity(file);
    ASSERT_TRUE(before.has_value());
    // Two calls on an untouched file must agree; otherwise the difference checked after the second
    // write would prove nothing.
    EXPECT_EQ(file_identity(file), before);
    write_file_atomically(file, "新");
    const auto after = file_identity(file);
    ASSERT_TRUE(after.has_value());
    // Readers that held the old file keep it whole: the new content is another file.
    EXPECT_NE(after, before);
    EXPECT_FALSE(file_identity(folder / u8("没有.dat")).has_value());
}

TEST_F(ChineseFiles, FailedWriteLeavesNothingAndSaysWhy)
{
    const fs::path nowhere = folder / u8("不存在的文件夹") / u8("文件.dat");
    try {
        write_file_atomically(nowhere, "内容");
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const FileError& e) {
        const std::string text = e.what();
        // rfind with position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(text.rfind("无法写入文件 " + path_text(nowhere) + ": ", 0), 0u) << text;
        EXPECT_GT(text.size(), ("无法写入文件 " + path_text(nowhere) + ": ").size()) << "no reason given";
    }
    // The failed write must not have created the missing parent folder either.
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));
    EXPECT_THROW(read_file(nowhere), FileError);
}

#if !defined(_WIN32)
TEST_F(ChineseFiles, PermissionsFollowTheAccessAsked)
{
    create_folders(folder);
    write_file_atomically(file, "密码", Access::owner_only);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the nine permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const fs::path open_file = folder / u8("设置.json");
    // The result of Access::usual depends on the process-wide umask, so it is pinned for this one
    // write: 0666 without 022 is 0644.
    const mode_t mask = ::umask(022);
    write_file_atomically(open_file, "{}", Access::usual);
    ::umask(mask);
    ASSERT_EQ(::stat(open_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}
#endif

TEST(Environment, ChineseValueReadBackAndUnsetIsNothing)
{
    {
        ScopedVariable v("CENSHUO_PLATFORM_TEST", "店铺 值");
        EXPECT_EQ(environment_variable("CENSHUO_PLATFORM_TEST"), std::optional<std::string>("店铺 值"));
    }
    // Holds only if the variable was unset before the test, since the ScopedVariable restores
    // whatever it found.
    EXPECT_EQ(environment_variable("CENSHUO_PLATFORM_TEST"), std::nullopt);
}

TEST(Executable, FolderHoldsTheTestProgramAndItsModule)
{
    // Compared as it stands with executable_dir(), but in canonical form with the module path, so
    // links in either spelling do not matter there.
    const fs::path exe = executable_path();
    EXPECT_EQ(exe.filename(), u8("platform_tests" + exe_suffix()));
    EXPECT_EQ(executable_dir(), exe.parent_path());
    // This function is linked into the test program itself.
    EXPECT_EQ(fs::canonical(module_path_of(reinterpret_cast<const void*>(&executable_path))),
              fs::canonical(exe));
    EXPECT_FALSE(home_folder().empty());
}

// ---------------------------------------------------------------------------
// Default Chrome paths

class DefaultBrowser : public ::testing::Test {
protected:
    ScratchFolder scratch;
    // Makes a file that counts as a program. Access::usual gives no execute bit, so outside
    // Windows it is added afterwards; without it the PATH search would pass the file over.
    fs::path make_program(const fs::path& file)
    {
        create_folders(file.parent_path());
        write_file_atomically(file, "#!/bin/sh\n", Access::usual);
#if !defined(_WIN32)
        fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
#endif
        return file;
    }
};

#if defined(_WIN32)
TEST_F(DefaultBrowser, ChromePathsComeFromTheThreeFolderVariables)
{
    const std::string programs = path_text(scratch / "程序");
    const std::string programs_x86 = path_text(scratch / "程序 (x86)");
    const std::string local = path_text(scratch / "用户/本地");
    const fs::path chrome = fs::path(L"Google") / L"Chrome" / L"Application" / L"chrome.exe";
    {
        ScopedVariable a("ProgramFiles", programs), b("ProgramFiles(x86)", programs_x86), c("LOCALAPPDATA", local);
        EXPECT_EQ(default_chrome_paths(),
                  (std::vector<fs::path>{u8(programs) / chrome, u8(programs_x86) / chrome, u8(local) / chrome}));
        EXPECT_EQ(browser_candidates().back(),
                  u8(programs_x86) / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe");
        EXPECT_EQ(find_default_browser(), fs::path());
        // The first one present wins; Edge only when no Chrome is there.
        const fs::path edge = make_program(browser_candidates().back());
        EXPECT_EQ(find_default_browser(), edge);
        // Programs appear in reverse order of preference, so each new one has to displace the one
        // found before it: Edge, then the per-user Chrome, then the one under ProgramFiles.
        const fs::path per_user = make_program(u8(local) / chrome);
        EXPECT_EQ(find_default_browser(), per_user);
        const fs::path machine = make_program(u8(programs) / chrome);
        EXPECT_EQ(find_default_browser(), machine);
    }
    {
        // An unset variable and an empty one must both drop their entry, leaving one path of the
        // three.
        ScopedVariable a("ProgramFiles", programs), b("ProgramFiles(x86)", std::nullopt), c("LOCALAPPDATA", "");
        EXPECT_EQ(default_chrome_paths(), (std::vector<fs::path>{u8(programs) / chrome}));
    }
}
#else
TEST_F(DefaultBrowser, BrowsersFoundInPathFollowTheChromeInstallations)
{
    const fs::path first = scratch / "甲";
    const fs::path second = scratch / "乙";
    make_program(second / "google-chrome");
    make_program(first / "chromium");
    make_program(second / "chromium"); // shadowed by the first folder's
    create_folders(first);
    write_file_atomically(first / "chrome", "not a program", Access::usual); // not executable
    // Replaces the whole PATH, so browsers installed on the test machine cannot enter the result.
    ScopedVariable path("PATH", path_text(first) + ":" + path_text(second));
    // The PATH finds come after the default paths and follow folder order: chromium from the first
    // folder, then google-chrome from the second.
    std::vector<fs::path> expected = default_chrome_paths();
    expected.push_back(first / "chromium");
    expected.push_back(second / "google-chrome");
    EXPECT_EQ(browser_candidates(), expected);
    // Saves the value set by the variable above and is destroyed before it, so the original PATH
    // comes back last. The folder it names was never created.
    ScopedVariable none("PATH", path_text(scratch / "空"));
    EXPECT_EQ(browser_candidates(), default_chrome_paths());
}

#if defined(__linux__)
// No installer puts Chrome at a fixed place here: only PATH finds a browser,
// and the Chrome installations offered to the user are none.
TEST_F(DefaultBrowser, OnLinuxOnlyPathFindsABrowser)
{
    const fs::path folder = scratch / "甲";
    make_program(folder / "google-chrome");
    {
        ScopedVariable path("PATH", path_text(folder));
        EXPECT_TRUE(default_chrome_paths().empty());
        EXPECT_EQ(find_default_browser(), folder / "google-chrome");
    }
    // With PATH naming a folder that does not exist, the result is an empty path, not an error.
    ScopedVariable none("PATH", path_text(scratch / "空"));
    EXPECT_EQ(find_default_browser(), fs::path());
}
#endif
#endif

} // namespace
} // namespace censhuo::platform::test
