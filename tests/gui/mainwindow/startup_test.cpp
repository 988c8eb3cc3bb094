// The program's start-up as a process: feature modules loaded by name in load order,
// the per-user folder created, the main window opened even with every module missing.
#include "base/modules/module_registry.h"
#include "tests/support/processes.h"
#include "tests/support/build_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

struct StartupRun {
    int exit_code = -1;
    std::vector<std::string> lines; // standard output
    QString err;
};

class StartupProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(work.isValid());
    }

    // Runs the start-up in the working folder (the resource folder) with its own home.
    StartupRun run(const std::vector<std::pair<QString, QString>>& extra_env = {},
                   const QString& program = censhuo::testing::qbuild_path(CENSHUO_NOMODULES_EXE))
    {
        censhuo::testing::ChildOptions options;
        options.env = {{"HOME", home.path().toStdString()},
                       {"QT_QPA_PLATFORM", "offscreen"},
                       {"CENSHUO_TEST_QUIT_AFTER_MS", "100"},
                       {"CENSHUO_MODULE_PATH", std::nullopt}};
        for (const auto& [k, v] : extra_env)
            options.env[k.toStdString()] = v.toStdString();
        options.folder = work.path();
        censhuo::testing::ChildProcess p(program, options);
        StartupRun r;
        const int exit_code = p.finish(std::chrono::seconds(60));
        if (p.timed_out()) {
            ADD_FAILURE() << "start-up did not end";
            return r;
        }
        r.exit_code = exit_code;
        for (const std::string& l : p.lines())
            if (!l.empty())
                r.lines.push_back(l);
        r.err = QString::fromStdString(p.errors());
        return r;
    }

    static void expect_failure_lines(const std::vector<std::string>& lines, const std::vector<std::string>& modules)
    {
        ASSERT_EQ(lines.size(), modules.size());
        for (size_t i = 0; i < modules.size(); ++i) {
            const std::string prefix = "导入模块 " + modules[i] + " 失败: ";
            EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
            EXPECT_GT(lines[i].size(), prefix.size()) << "the failure's own text follows";
        }
    }

    bool main_window_shown(const StartupRun& r) const
    {
        return r.err.contains(QStringLiteral("main window shown: 岑朔电商管理  v1.1.0"));
    }

    QTemporaryDir home;
    QTemporaryDir work;
};

TEST_F(StartupProcess, NoFeatureModulePrintsOneLinePerModuleAndStillOpens)
{
    const QString user_folder = home.path() + QStringLiteral("/.censhuo_software");
    ASSERT_FALSE(QDir(user_folder).exists());

    StartupRun r = run();
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    std::vector<std::string> all(censhuo::kFeatureModules.begin(), censhuo::kFeatureModules.end());
    expect_failure_lines(r.lines, all);
    EXPECT_TRUE(main_window_shown(r)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("module search path: \n"))) << "not packaged: nothing added";
    EXPECT_TRUE(QDir(user_folder).exists()) << "the per-user folder is created at start";
    // Qt's own buttons and dialogs in Chinese from the start.
    EXPECT_TRUE(r.err.contains(QRegularExpression(QStringLiteral("^qt translation: /.+/qtbase_zh_CN\\.qm$"),
                                                  QRegularExpression::MultilineOption)))
        << r.err.toStdString();
}

TEST_F(StartupProcess, ModuleFileInTheResourceFolderIsLoadedWithoutAFailureLine)
{
    const QString target = work.path() + QStringLiteral("/") +
                           QString::fromStdString(censhuo::module_file_name("tb_caiji01"));
    ASSERT_TRUE(QFile::copy(censhuo::testing::qbuild_path(APP_TB_MODULE_FILE), target));

    StartupRun r = run();
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    ASSERT_FALSE(r.lines.empty());
    // tb_caiji01 is first in the load order: its own start line, then the others' failures.
    EXPECT_EQ(r.lines[0], "测试模块 tb_caiji01 已加载");
    std::vector<std::string> rest(censhuo::kFeatureModules.begin() + 1, censhuo::kFeatureModules.end());
    expect_failure_lines(std::vector<std::string>(r.lines.begin() + 1, r.lines.end()), rest);
    EXPECT_TRUE(main_window_shown(r)) << r.err.toStdString();
}

// A packaged program (marker file beside the executable) takes its module files from
// its own folder, whatever the working folder, and puts that folder at the front of the
// module search path for later loads.
TEST_F(StartupProcess, PackagedProgramUsesItsOwnFolder)
{
    QTemporaryDir package;
    ASSERT_TRUE(package.isValid());
    const QString exe = package.path() + QStringLiteral("/censhuo_nomodules");
    ASSERT_TRUE(QFile::copy(censhuo::testing::qbuild_path(CENSHUO_NOMODULES_EXE), exe));
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    ASSERT_TRUE(QFile::copy(censhuo::testing::qbuild_path(APP_TB_MODULE_FILE),
                            package.path() + QStringLiteral("/") +
                                QString::fromStdString(censhuo::module_file_name("tb_caiji01"))));
    QFile marker(package.path() + QStringLiteral("/censhuo.package"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    // The copy is away from the build's library folder.
    const QString libs = QFileInfo(censhuo::testing::qbuild_path(CENSHUO_NOMODULES_EXE)).absolutePath() + QStringLiteral("/../bin");
    QTemporaryDir other_modules;
    ASSERT_TRUE(other_modules.isValid());
    const QString search = other_modules.path();

    StartupRun r = run({{QStringLiteral("LD_LIBRARY_PATH"), libs}, {QStringLiteral("CENSHUO_MODULE_PATH"), search}}, exe);
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "测试模块 tb_caiji01 已加载");
    std::vector<std::string> rest(censhuo::kFeatureModules.begin() + 1, censhuo::kFeatureModules.end());
    expect_failure_lines(std::vector<std::string>(r.lines.begin() + 1, r.lines.end()), rest);
    for (size_t i = 1; i < r.lines.size(); ++i)
        EXPECT_NE(r.lines[i].find(package.path().toStdString()), std::string::npos)
            << "looked for in the package folder: " << r.lines[i];
    EXPECT_TRUE(main_window_shown(r));
    EXPECT_TRUE(r.err.contains(QStringLiteral("module search path: ") + package.path() + QStringLiteral(";") + search))
        << r.err.toStdString();
}

// Start-up stops, with a reason and a failure code, before any window opens.
TEST_F(StartupProcess, StopsWhenAModuleFailsItsOwnInitialisationOrTheUserFolderCannotBeMade)
{
    // A module file found on the module search path whose initialisation throws.
    QTemporaryDir modules;
    ASSERT_TRUE(modules.isValid());
    ASSERT_TRUE(QFile::copy(censhuo::testing::qbuild_path(APP_TB_MODULE_FILE),
                            modules.path() + QStringLiteral("/") +
                                QString::fromStdString(censhuo::module_file_name("tb_caiji01"))));
    // A home "folder" that is a plain file: the per-user folder cannot be created in it.
    const QString file_home = work.path() + QStringLiteral("/not_a_folder");
    QFile f(file_home);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> env;
        const char* reason;
    };
    const Case cases[] = {
        {"module init fails",
         {{QStringLiteral("CENSHUO_MODULE_PATH"), modules.path()}, {QStringLiteral("FAKE_TB_FAIL_INIT"), QStringLiteral("1")}},
         "fake tb_caiji01 refuses to start"},
        {"user folder", {{QStringLiteral("HOME"), file_home}}, ".censhuo_software"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartupRun r = run(c.env);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("启动失败: "))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.reason))) << r.err.toStdString();
        EXPECT_FALSE(main_window_shown(r));
    }
}

} // namespace
