/*
 * Loads modules by name and checks their entries, whether they come from linked-in code, a search
 * folder or the current folder, which serves as the resource folder. The registry is a single
 * object shared by the whole process, so the fixture empties it around each test and moves into a
 * temporary folder. Module files are copies of one tiny built library under whatever name a test
 * asks for. The captured console text tells a silent load from a reported failure.
 */
#include "base/modules/module_registry.h"

#include "tests/support/console_capture.h"
#include "tests/support/build_paths.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <atomic>
#include <chrono>
#include <vector>

namespace fs = std::filesystem;
using censhuo::ModuleRegistry;

namespace {

// Runs the registry with a clean table and the console captured.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModuleRegistry::instance().reset();
        ModuleRegistry::instance().set_search_path({});
        // Saved before the assertion: a failed ASSERT leaves SetUp early, but TearDown still runs
        // and needs a folder to go back to.
        old_cwd_ = fs::current_path();
        ASSERT_TRUE(cwd_.isValid());
        fs::current_path(cwd_.path().toStdString());
    }
    void TearDown() override
    {
        // Members are destroyed after TearDown, so the process has already left the temporary
        // folder when QTemporaryDir removes it.
        fs::current_path(old_cwd_);
        // The environment belongs to the process: left set, the variable would make the tiny
        // module refuse to start in later tests.
        unsetenv("TINY_MODULE_FAIL_INIT");
        ModuleRegistry::instance().reset();
    }
    // The file name is built from `name`, so the same library can stand in for different modules.
    fs::path place_tiny(const fs::path& folder, const std::string& name)
    {
        fs::create_directories(folder);
        fs::path target = folder / censhuo::module_file_name(name);
        fs::copy_file(censhuo::testing::build_path(TINY_MODULE_FILE), target, fs::copy_options::overwrite_existing);
        return target;
    }
    std::string console() const { return out_.text(); }
    fs::path cwd() const { return fs::path(cwd_.path().toStdString()); }

private:
    QTemporaryDir cwd_;
    fs::path old_cwd_;
    censhuo::testing::ConsoleCapture out_; // for the whole test, SetUp and TearDown included
};

TEST_F(Registry, EveryMissingModuleGivesOneLineInLoadOrder)
{
    censhuo::load_feature_modules();
    std::istringstream lines(console());
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
        // Checked before indexing, so a surplus line ends the test instead of reading past the
        // array.
        ASSERT_LT(i, censhuo::kFeatureModules.size());
        std::string expect = "导入模块 " + std::string(censhuo::kFeatureModules[i]) + " 失败: ";
        // rfind with position 0 matches only at the start of the line; the reason after the colon
        // may differ between systems.
        EXPECT_EQ(line.rfind(expect, 0), 0u) << line;
        ++i;
    }
    // Catches lines that are missing, which the loop cannot notice: five good lines would pass it
    // and leave i at 5.
    EXPECT_EQ(i, 12u);
    for (auto name : censhuo::kFeatureModules)
        EXPECT_EQ(ModuleRegistry::instance().handle(std::string(name)), nullptr);
}

TEST_F(Registry, BuiltinModuleWinsAndItsEntriesAreFoundByNameAndSignature)
{
    ModuleRegistry::instance().add_builtin("dataup", [](censhuo::Module& m) {
        m.add<int(int)>("plus_one", [](int x) { return x + 1; });
    });
    place_tiny(cwd(), "dataup"); // would be used only if the built-in were missing
    auto m = ModuleRegistry::instance().import_module_safe("dataup");
    ASSERT_TRUE(m);
    auto fn = m->entry<int(int)>("plus_one");
    ASSERT_TRUE(fn);
    EXPECT_EQ(fn(1), 2);
    // "twice" exists only in the copied file, so not finding it shows that the file was not used.
    EXPECT_FALSE(m->entry<int(int)>("twice"));
    EXPECT_FALSE(m->entry<void()>("plus_one")); // other signature
    EXPECT_EQ(console(), "");
}

// A linked-in module's entries are added when one is first looked up, once, even
// when several threads look at the same moment (a series starts shops side by side).
TEST_F(Registry, BuiltinModuleAddsItsEntriesAtTheFirstLookUpOnce)
{
    // Static so that the lambda can use it without a capture, and set back to 0 because it keeps
    // its value if the test is repeated in one process.
    static std::atomic<int> inits{0};
    inits = 0;
    ModuleRegistry::instance().add_builtin("dataup", [](censhuo::Module& m) {
        ++inits;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // widen the race
        m.add<int(int)>("plus_one", [](int x) { return x + 1; });
    });
    auto m = ModuleRegistry::instance().import_module_safe("dataup");
    ASSERT_TRUE(m);
    // Importing alone must not run the function; the first entry() call does.
    EXPECT_EQ(inits, 0);
    std::vector<std::thread> lookers;
    std::atomic<int> found{0};
    for (int i = 0; i < 4; ++i)
        lookers.emplace_back([&] {
            // A thread counts only if the entry is there and works, so one that saw the module
            // before its entries were added would leave found below 4.
            if (auto fn = m->entry<int(int)>("plus_one"); fn && fn(1) == 2)
                ++found;
        });
    for (auto& t : lookers)
        t.join();
    EXPECT_EQ(found, 4);
    EXPECT_TRUE(m->has("plus_one"));
    EXPECT_EQ(inits, 1);
}

TEST_F(Registry, ModuleFileInTheResourceFolderLoadsSilently)
{
    place_tiny(cwd(), "tb_caiji01");
    auto m = ModuleRegistry::instance().import_module_safe("tb_caiji01");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->entry<int(int)>("twice")(21), 42);
    EXPECT_THROW(m->entry<void()>("fail")(), std::runtime_error);
    EXPECT_EQ(console(), "");
    // Asked again, the same module comes back.
    EXPECT_EQ(ModuleRegistry::instance().import_module_safe("tb_caiji01"), m);
}

TEST_F(Registry, SearchPathComesBeforeTheResourceFolder)
{
    QTemporaryDir other;
    place_tiny(other.path().toStdString(), "pdd_login");
    ModuleRegistry::instance().prepend_search_folder(other.path().toStdString());
    ModuleRegistry::instance().prepend_search_folder(other.path().toStdString());
    // Adding the same folder twice leaves one entry in the path.
    EXPECT_EQ(ModuleRegistry::instance().search_path().size(), 1u);
    // The current folder is empty here, so the module can only come from the search folder.
    EXPECT_TRUE(ModuleRegistry::instance().import_module_safe("pdd_login"));
    EXPECT_EQ(console(), "");
}

TEST_F(Registry, InitialisationFailureInTheSearchPathIsNotCaught)
{
    QTemporaryDir other;
    place_tiny(other.path().toStdString(), "dy_login");
    ModuleRegistry::instance().set_search_path({other.path().toStdString()});
    setenv("TINY_MODULE_FAIL_INIT", "1", 1);
    // The same failure as in the next test, but with the file in the search path the exception
    // reaches the caller instead of becoming a console line.
    EXPECT_THROW(ModuleRegistry::instance().import_module_safe("dy_login"), std::runtime_error);
}

TEST_F(Registry, FailuresFromTheResourceFolderAreReportedWithTheirText)
{
    setenv("TINY_MODULE_FAIL_INIT", "1", 1);
    place_tiny(cwd(), "dy_login");
    EXPECT_EQ(ModuleRegistry::instance().import_module_safe("dy_login"), nullptr);
    EXPECT_EQ(console(), "导入模块 dy_login 失败: tiny module refuses to start\n");

    // Not a module file at all.
    std::ofstream(cwd() / censhuo::module_file_name("vornlogin")) << "not a library";
    EXPECT_EQ(ModuleRegistry::instance().import_module_safe("vornlogin"), nullptr);
    // Searched for rather than compared whole, since the console still holds the dy_login line and
    // the loader's own text varies.
    EXPECT_NE(console().find("导入模块 vornlogin 失败: "), std::string::npos);
}

} // namespace
