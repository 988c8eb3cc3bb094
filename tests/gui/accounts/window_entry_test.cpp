// The window entries as the main window calls them: on a background thread,
// returning once the window has been closed; the Taobao window's question.

#include "tests/gui/accounts/window_fixture.h"

namespace censhuo::modules {
void register_pdd_caiji01(censhuo::Module&);
void register_dy_caiji01(censhuo::Module&);
void register_tb_caiji01(censhuo::Module&);
} // namespace censhuo::modules

namespace {
// Returns the first visible top-level widget of type W, or null while there is none, which makes
// it usable as a polling condition. Call it on the GUI thread only, as it walks Qt's widget list.
template <class W>
W* shown_window()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* w = dynamic_cast<W*>(top); w && w->isVisible())
            return w;
    return nullptr;
}

// Runs an entry on a background thread as the main window does; records a failure.
struct EntryThread {
    std::atomic<bool> returned{false};
    std::string failure;
    // Declared last on purpose: members are initialised in order, so the flag and the text exist
    // before the thread starts to use them.
    std::thread thread;
    template <class F>
    explicit EntryThread(F f)
        : thread([this, f] {
              try {
                  f();
              } catch (const std::exception& e) {
                  // An exception that leaves a thread function ends the process, so it is kept as
                  // text for the test to check.
                  failure = e.what();
              }
              // Set after failure is written; a test that has seen true can therefore read the
              // text without a lock.
              returned = true;
          })
    {
    }
    // Destroying a std::thread that is still joinable calls std::terminate, hence the join.
    ~EntryThread()
    {
        if (thread.joinable())
            thread.join();
    }
};
} // namespace

TEST_F(PlatformWindowTest, AccountEntriesRunOnABackgroundThreadAndReturnWhenTheWindowCloses)
{
    for (const char* module_name : {"pdd_caiji01", "dy_caiji01"}) {
        SCOPED_TRACE(module_name);
        // Converted to std::string because == on two char pointers compares addresses, not text.
        const bool pdd = std::string(module_name) == "pdd_caiji01";
        ModuleRegistry::instance().add_builtin(module_name, pdd ? &modules::register_pdd_caiji01
                                                                : &modules::register_dy_caiji01);
        auto module = ModuleRegistry::instance().import_module_safe(module_name);
        ASSERT_TRUE(module);
        auto open = module->entry<void(std::string, std::string)>(pdd ? "pddopen" : "dyopen");
        ASSERT_TRUE(open);
        EntryThread t([open] { open("vu", "vp"); });
        PlatformWindow* w = nullptr;
        ASSERT_TRUE(wait_until([&] { return (w = shown_window<PlatformWindow>()) != nullptr; }));
        EXPECT_EQ(w->thread(), QCoreApplication::instance()->thread()) << "widgets live on the GUI thread";
        EXPECT_EQ(w->windowTitle(), pdd ? QStringLiteral("pdd退货管理") : QStringLiteral("dy退货管理"));
        EXPECT_EQ(w->store_path().filename(), pdd ? "pddaccounts.pkl" : "dyaccounts.pkl");
        EXPECT_TRUE(has_entry(*w, "已使用vorn账号: vu"));
        // Gives an entry that fails to wait the time to return, so that the next check can notice
        // it.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(t.returned) << "the entry waits while its window is open";
        // The window is not touched after this, since its entry is now free to finish.
        w->close();
        ASSERT_TRUE(wait_until([&] { return t.returned.load(); }));
        EXPECT_TRUE(t.failure.empty()) << t.failure;
    }
}

TEST_F(PlatformWindowTest, TaobaoEntryAsksBeforeClosingAndFailsOnADamagedStore)
{
    const QString old_cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    ModuleRegistry::instance().add_builtin("tb_caiji01", &modules::register_tb_caiji01);
    auto open = ModuleRegistry::instance().import_module_safe("tb_caiji01")->entry<void()>("tbopen");
    ASSERT_TRUE(open);
    {
        EntryThread t([open] { open(); }); // no accounts.pkl: opens all the same
        TaobaoWindow* w = nullptr;
        ASSERT_TRUE(wait_until([&] { return (w = shown_window<TaobaoWindow>()) != nullptr; }));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("淘宝测试账号"));
        EXPECT_EQ(w->size(), QSize(300, 150));
        // The fixture's box handler now answers Cancel, so close() is refused and reports false.
        answer_ = false;
        EXPECT_FALSE(w->close());
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].kind, MessageBoxes::Kind::OkCancel);
        EXPECT_EQ(boxes_[0].title, QStringLiteral("退出"));
        EXPECT_EQ(boxes_[0].text, QStringLiteral("确定要退出吗？"));
        // Lets a delayed close take effect before the window is checked as still visible.
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(t.returned);
        answer_ = true;
        EXPECT_TRUE(w->close());
        ASSERT_TRUE(wait_until([&] { return t.returned.load(); }));
        EXPECT_TRUE(t.failure.empty()) << t.failure;
    }
    {
        // The store is read, never written: a readable one stays byte for byte.
        account_store::Accounts a;
        a.set("tb", "pw");
        account_store::save_accounts("accounts.pkl", a);
        // Taken after the save and compared once the entry has returned, so a write at opening or
        // at closing would show.
        const auto before = read_all("accounts.pkl");
        EntryThread t([open] { open(); });
        TaobaoWindow* w = nullptr;
        ASSERT_TRUE(wait_until([&] { return (w = shown_window<TaobaoWindow>()) != nullptr; }));
        w->close();
        ASSERT_TRUE(wait_until([&] { return t.returned.load(); }));
        EXPECT_EQ(read_all("accounts.pkl"), before);
    }
    {
        { std::ofstream("accounts.pkl", std::ios::binary | std::ios::trunc) << "\x80\x04\x7D"; }
        EntryThread t([open] { open(); });
        // Nothing is closed here: the entry has to return by itself, with its exception recorded
        // by EntryThread.
        ASSERT_TRUE(wait_until([&] { return t.returned.load(); }));
        EXPECT_FALSE(t.failure.empty()) << "a damaged store fails the entry";
        EXPECT_EQ(shown_window<TaobaoWindow>(), nullptr);
    }
    // The working directory belongs to the whole process, so later tests would otherwise inherit
    // this one.
    QDir::setCurrent(old_cwd);
}
