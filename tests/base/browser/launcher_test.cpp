// The launch plan: which profile, which flags, in which order. No browser is started.

#include "base/browser/browser_page.h"
#include "base/browser/detail/launcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace censhuo;

namespace {

// An executable that surely exists, standing in for the browser.
std::string fake_browser() { return "/bin/sh"; }

// Matches by prefix, not by whole argument: "--headless" counts both "--headless=old" and
// "--headless=new", so two flags that differ only in their value show up as 2.
long count_of(const std::vector<std::string>& v, const std::string& prefix)
{
    return std::count_if(v.begin(), v.end(), [&](const std::string& a) { return a.rfind(prefix, 0) == 0; });
}

long index_of(const std::vector<std::string>& v, const std::string& a)
{
    // The whole argument must match. An absent one gives -1, which is below every real position,
    // so an order check against it says nothing about presence; the order test below counts the
    // port flag first.
    auto it = std::find(v.begin(), v.end(), a);
    return it == v.end() ? -1 : it - v.begin();
}

// Points TMPDIR at a folder of its own for the length of a test, so the temporary folders the
// launcher makes land in tmp, where their parent can be checked, and go away with it.
class LaunchPlan : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        old_tmpdir = qEnvironmentVariable("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
    }
    void TearDown() override { qputenv("TMPDIR", old_tmpdir.toUtf8()); }
    QTemporaryDir tmp;
    QString old_tmpdir;
};

} // namespace

TEST_F(LaunchPlan, ProfileChoice)
{
    QTemporaryDir own;
    struct Case {
        const char* name;
        LaunchOptions options;
        std::string expected;  // empty: a new temporary folder
        bool temporary;
    };
    // Both ways of naming a folder are set, to different paths, so the result tells which one
    // wins.
    LaunchOptions by_argument;
    by_argument.arguments = {"--user-data-dir=" + own.path().toStdString() + "/a"};
    by_argument.user_data_dir = own.path().toStdString() + "/ignored";
    LaunchOptions by_option;
    by_option.user_data_dir = own.path().toStdString() + "/b";
    // An automatic port alone brings a temporary folder, as the next case shows; a folder the
    // caller names must outrank it and isn't marked temporary.
    by_option.auto_port = true;
    LaunchOptions automatic;
    automatic.auto_port = true;
    LaunchOptions defaults;
    const std::vector<Case> cases = {
        {"argument wins", by_argument, own.path().toStdString() + "/a", false},
        {"option", by_option, own.path().toStdString() + "/b", false},
        {"automatic port: fresh folder", automatic, "", true},
        {"defaults: the facility's own folder", defaults, launcher::default_profile_dir(), false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        c.options.browser_path = fake_browser();
        auto plan = launcher::plan(c.options, false);
        if (c.expected.empty()) {
            EXPECT_NE(plan.profile_dir.find("censhuo_browser_"), std::string::npos);
            // The name is new on each launch, so only its parent can be compared: section('/', 0,
            // -2) drops the last part, turning /t/censhuo_browser_x into /t.
            EXPECT_EQ(QDir(QString::fromStdString(plan.profile_dir)).absolutePath().section('/', 0, -2),
                      QDir(tmp.path()).absolutePath());
        } else {
            EXPECT_EQ(plan.profile_dir, c.expected);
        }
        EXPECT_EQ(plan.profile_is_temporary, c.temporary);
        // plan() itself must create the folder: nothing here has made a or b before the call.
        EXPECT_TRUE(QDir(QString::fromStdString(plan.profile_dir)).exists());
        // In the first case the caller's own flag already names the folder, so a second one from
        // the launcher would give 2.
        EXPECT_EQ(count_of(plan.argv, "--user-data-dir="), 1);
        EXPECT_EQ(index_of(plan.argv, "--user-data-dir=" + plan.profile_dir) >= 0, true);
    }
    // Two automatic launches never share a folder.
    automatic.browser_path = fake_browser();
    EXPECT_NE(launcher::plan(automatic, false).profile_dir, launcher::plan(automatic, false).profile_dir);
    EXPECT_EQ(QDir(QString::fromStdString(launcher::default_profile_dir())).absolutePath().section('/', 0, -2),
              QDir(tmp.path()).absolutePath());
}

TEST_F(LaunchPlan, FlagsComeFirstThenTheCallersArgumentsInOrder)
{
    LaunchOptions o;
    o.browser_path = fake_browser();
    o.headless = true;
    o.auto_port = true;
    o.arguments = {"--window-position=-2000,-2000", "--disable-gpu", "--no-first-run", "--lang=zh-CN"};
    // The second argument brings --no-sandbox, which the options never ask for;
    // CallerChoicesAreKept passes false at its end and expects none.
    auto plan = launcher::plan(o, true);
    EXPECT_EQ(plan.argv.front(), fake_browser());
    EXPECT_EQ(plan.argv.back(), "about:blank");
    for (const char* flag : {"--remote-debugging-port=0", "--no-sandbox", "--headless=new",
                             "--disable-backgrounding-occluded-windows", "--disable-background-networking",
                             "--disable-component-update", "--disable-sync"})
        EXPECT_EQ(count_of(plan.argv, flag), 1) << flag;
    EXPECT_EQ(count_of(plan.argv, "--no-first-run"), 1); // given by the caller: not added twice
    long first = index_of(plan.argv, "--window-position=-2000,-2000");
    EXPECT_GT(first, index_of(plan.argv, "--remote-debugging-port=0"));
    // Consecutive positions mean that the caller's arguments stay together: nothing is put between
    // them, and --no-first-run keeps its place instead of moving up to the launcher's flags.
    EXPECT_EQ(index_of(plan.argv, "--disable-gpu"), first + 1);
    EXPECT_EQ(index_of(plan.argv, "--no-first-run"), first + 2);
    EXPECT_EQ(index_of(plan.argv, "--lang=zh-CN"), first + 3);
}

TEST_F(LaunchPlan, CallerChoicesAreKept)
{
    LaunchOptions o;
    o.browser_path = fake_browser();
    o.arguments = {"--remote-debugging-port=9333", "--headless=old", "--no-sandbox"};
    o.headless = true;
    auto plan = launcher::plan(o, true);
    // Prefixes without a value, so that an added --remote-debugging-port=0 beside the caller's
    // 9333, or --headless=new beside old, would count as 2.
    EXPECT_EQ(count_of(plan.argv, "--remote-debugging-port"), 1);
    EXPECT_EQ(count_of(plan.argv, "--headless"), 1);
    EXPECT_EQ(count_of(plan.argv, "--no-sandbox"), 1);
    o.arguments.clear();
    o.headless = false;
    auto visible = launcher::plan(o, false);
    EXPECT_EQ(count_of(visible.argv, "--headless"), 0);
    EXPECT_EQ(count_of(visible.argv, "--no-sandbox"), 0);
}

TEST_F(LaunchPlan, MissingBrowserIsAClearError)
{
    LaunchOptions o;
    o.browser_path = tmp.path().toStdString() + "/no_such_browser";
    try {
        launcher::plan(o, false);
        FAIL() << "no error";
    } catch (const BrowserError& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_browser"), std::string::npos);
    }
}

TEST_F(LaunchPlan, ActivePortFile)
{
    QString file = QDir(tmp.path()).filePath(QStringLiteral("DevToolsActivePort"));
    EXPECT_FALSE(launcher::read_active_port(tmp.path().toStdString()));
    struct Case {
        const char* content;
        bool valid;
    };
    // Both lines are needed, a number and then a path: the second case lacks the path, the fourth
    // has x for the port, and an empty file has neither.
    for (const Case& c : {Case{"41234\n/devtools/browser/abc\n", true}, Case{"41234\n", false},
                          Case{"", false}, Case{"x\n/devtools/browser/abc\n", false}}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();
        auto active = launcher::read_active_port(tmp.path().toStdString());
        EXPECT_EQ(active.has_value(), c.valid) << c.content;
        if (active) {
            EXPECT_EQ(active->first, 41234);
            EXPECT_EQ(active->second, "/devtools/browser/abc");
        }
    }
}
