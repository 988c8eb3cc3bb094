// The account windows on the offscreen platform: accounts kept in the store,
// the Douyin differences, and a picture of each window.

#include "tests/gui/accounts/window_fixture.h"

#include "base/run/run_context.h"
#include "base/run/run_options.h"
#include "base/run/series_settings.h"
#include "gui/accounts/skip_uploaded_option.h"

#include <QCheckBox>
#include <QSpinBox>

// Drives the account windows through their own widgets and checks what comes out in four places:
// the list and labels, the log pane, the recorded message boxes and the files on disk. A test
// usually opens a window, types or selects, clicks a button, then reads the store or opens a
// second window to see what was really kept. Message boxes pile up in boxes_ during a test, so the
// counts and indexes depend on the order of the clicks. Settings are found through HOME, which
// ties the tests of remembered choices to the home folder in force when a window opens or saves.
TEST_F(PlatformWindowTest, OpensWithStartEntriesAndAnEmptyList)
{
    auto w = open_pdd();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("pdd退货管理"));
    EXPECT_EQ(w->account_list->count(), 0);
    // The whole vector is compared, so an extra start entry or a changed order fails too.
    EXPECT_EQ(log_entries(*w), (std::vector<std::string>{"pdd退货管理窗口已启动，选择账号开始采集",
                                                      "已使用vorn账号: vorn-user"}));
    auto plain = open_pdd("");
    EXPECT_EQ(log_entries(*plain)[1], "提示：未传递vorn账号，将使用默认方式");
}

TEST_F(PlatformWindowTest, PinduoduoSavesReplacesAndDeletesAccounts)
{
    auto w = open_pdd();
    type_account(*w, QStringLiteral("店铺A"), QStringLiteral("pw-one"));
    w->save_button->click();
    type_account(*w, QStringLiteral("shopB"), QStringLiteral("pw-two"));
    w->save_button->click();
    // The trailing space makes this a third account rather than a new password for shopB. The
    // delete further down relies on the pair: removing "shopB" must leave "shopB " alone.
    type_account(*w, QStringLiteral("shopB "), QStringLiteral("pw-three"));
    w->save_button->click();
    EXPECT_TRUE(w->account_entry->text().isEmpty());
    EXPECT_TRUE(w->password_entry->text().isEmpty());
    EXPECT_EQ(list_names(*w), (std::vector<std::string>{"店铺A", "shopB", "shopB "})) << "names are not trimmed";
    EXPECT_TRUE(has_entry(*w, "账号 店铺A 保存成功"));

    // Replacing keeps the place.
    type_account(*w, QStringLiteral("店铺A"), QStringLiteral("新密码"));
    // This fourth save reuses the first name, so the list must stay at three rows with 店铺A still
    // at the top, both on screen and in the file.
    w->save_button->click();
    EXPECT_EQ(list_names(*w), (std::vector<std::string>{"店铺A", "shopB", "shopB "}));
    const auto on_disk = account_store::load_accounts(store());
    EXPECT_EQ(on_disk.names(), (std::vector<std::string>{"店铺A", "shopB", "shopB "}));
    EXPECT_EQ(*on_disk.password("店铺A"), "新密码");
    // The search runs over the raw bytes of the file, because load_accounts gives back readable
    // passwords and could not show how they are stored.
    const auto raw = read_all(store());
    for (const char* pw : {"pw-one", "pw-two", "pw-three", "新密码"})
        EXPECT_EQ(raw.find(pw), std::string::npos) << pw << " stored in clear";

    // The details show the password masked, one "*" per character.
    select(*w, "店铺A");
    // 新密码 is three characters but nine bytes in UTF-8, so three stars show that the mask counts
    // characters and not bytes.
    EXPECT_EQ(w->details_label->text(), QStringLiteral("账号: 店铺A\n密码: ***"));

    // Missing input: nothing changes.
    type_account(*w, QStringLiteral("x"), QString());
    w->save_button->click();
    // A fatal check, because the next lines index boxes_[0]. The count of one also shows that none
    // of the four good saves raised a box.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, MessageBoxes::Kind::Warning);
    EXPECT_EQ(boxes_[0].title, QStringLiteral("输入错误"));
    EXPECT_EQ(boxes_[0].text, QStringLiteral("请填写账号和密码"));
    EXPECT_EQ(w->account_list->count(), 3);

    // Delete: none selected, then the selected one.
    w->account_list->clearSelection();
    // The earlier select left 店铺A selected, so without the clearSelection above this click would
    // delete it instead of warning.
    w->delete_button->click();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, QStringLiteral("请先选择要删除的账号"));
    select(*w, "shopB");
    w->delete_button->click();
    EXPECT_EQ(list_names(*w), (std::vector<std::string>{"店铺A", "shopB "}));
    EXPECT_TRUE(w->details_label->text().isEmpty());
    EXPECT_TRUE(has_entry(*w, "账号 shopB 已删除"));
    EXPECT_EQ(account_store::load_accounts(store()).names(), (std::vector<std::string>{"店铺A", "shopB "}));

    // A new window reads the file once, in its order.
    auto again = open_pdd();
    EXPECT_EQ(list_names(*again), (std::vector<std::string>{"店铺A", "shopB "}));
}

TEST_F(PlatformWindowTest, StoreThatCannotBeWrittenShowsTheErrorAndKeepsTheChange)
{
    // The folder that should hold the file does not exist, so the save has nowhere to write.
    // Opening on such a path must still work and show no box, which the count of one below
    // confirms.
    auto w = std::make_unique<PlatformWindow>(pinduoduo_config(), store() / "missing-folder" / "pddaccounts.pkl",
                                              "", "");
    type_account(*w, QStringLiteral("a"), QStringLiteral("b"));
    w->save_button->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, MessageBoxes::Kind::Error);
    EXPECT_EQ(boxes_[0].title, QStringLiteral("保存失败"));
    EXPECT_TRUE(boxes_[0].text.startsWith(QStringLiteral("无法保存账号信息: ")));
    // The account stays in the window's list although the write failed; only the success entry is
    // held back.
    EXPECT_EQ(list_names(*w), std::vector<std::string>{"a"});
    EXPECT_FALSE(has_entry(*w, "账号 a 保存成功"));
}

TEST_F(PlatformWindowTest, CutShortStoreOpensEmptyAndTheFileIsKept)
{
    account_store::Accounts a;
    a.set("kept", "pw");
    account_store::save_accounts(store(), a);
    const auto whole = read_all(store());
    // Half of a valid file gives a store that begins correctly and then breaks off, unlike an
    // empty or absent one.
    const auto cut = whole.substr(0, whole.size() / 2);
    { std::ofstream(store(), std::ios::binary | std::ios::trunc) << cut; }

    auto w = open_pdd();
    EXPECT_EQ(w->account_list->count(), 0);
    // Two entries are just the usual start entries, so the unreadable store is not reported in the
    // log either.
    EXPECT_EQ(log_entries(*w).size(), 2u);
    EXPECT_TRUE(boxes_.empty());
    // The window has to be destroyed before the file is read again, so that a write made on
    // closing would be caught as well.
    w.reset();
    EXPECT_EQ(read_all(store()), cut) << "opening and closing leave the file as it was";
}

TEST_F(PlatformWindowTest, DouyinHintEmptyPasswordsAndTrimmedNames)
{
    auto w = open_dy();
    w->show();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("dy退货管理"));
    EXPECT_EQ(w->password_entry->text(), kPasswordHint);
    EXPECT_EQ(w->password_entry->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(w->password_entry->styleSheet().contains(QStringLiteral("grey")));

    // Focus in clears the hint and masks; focus out while empty brings it back.
    w->on_password_focus_in();
    // The handlers are called directly, so the check does not depend on the platform delivering
    // real focus events.
    EXPECT_TRUE(w->password_entry->text().isEmpty());
    EXPECT_EQ(w->password_entry->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(w->password_entry->styleSheet().contains(QStringLiteral("black")));
    w->on_password_focus_out();
    EXPECT_EQ(w->password_entry->text(), kPasswordHint);
    EXPECT_EQ(w->password_entry->echoMode(), QLineEdit::Normal);

    // Saving with the hint stores an empty password; the name is trimmed.
    w->account_entry->setText(QStringLiteral("  抖店一  "));
    // The password field still holds the visible hint text here. It must count as no password, not
    // be stored as one.
    w->save_button->click();
    EXPECT_EQ(list_names(*w), std::vector<std::string>{"抖店一"});
    EXPECT_EQ(*account_store::load_accounts(store("dyaccounts.pkl")).password("抖店一"), "");
    EXPECT_EQ(w->password_entry->text(), kPasswordHint) << "the hint comes back after a save";
    EXPECT_TRUE(has_entry(*w, "账号 抖店一 保存成功"));
    select(*w, "抖店一");
    // An empty password gets its own wording, since a mask of zero stars would look like a missing
    // value.
    EXPECT_EQ(w->details_label->text(), QStringLiteral("账号: 抖店一\n密码: (未设置)"));

    // A name of spaces is refused.
    w->account_entry->setText(QStringLiteral("   "));
    // Focus in removes the hint first, so "x" is a real password and the refusal can come only
    // from the name, which is empty once trimmed.
    w->on_password_focus_in();
    w->password_entry->setText(QStringLiteral("x"));
    w->save_button->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, QStringLiteral("输入错误"));
    EXPECT_EQ(boxes_[0].text, QStringLiteral("账号不能为空"));
    EXPECT_EQ(w->account_list->count(), 1);
}

TEST_F(PlatformWindowTest, CollectWithoutSelectionWarnsAndLeavesTheButton)
{
    auto w = open_pdd();
    type_account(*w, QStringLiteral("a"), QStringLiteral("b"));
    w->save_button->click();
    w->collect_button->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, MessageBoxes::Kind::Warning);
    EXPECT_EQ(boxes_[0].title, QStringLiteral("提示"));
    EXPECT_EQ(boxes_[0].text, QStringLiteral("请先选择要采集的账号"));
    // The button must keep its enabled state and its text, as no run was started that could later
    // restore them.
    EXPECT_TRUE(w->collect_button->isEnabled());
    EXPECT_EQ(w->collect_button->text(), QStringLiteral("采集上传"));
    EXPECT_TRUE(run_calls.empty());
}

// "跳过已上传记录": off at first, handed to the run it starts, remembered for the
// next window of the same kind and the same user only.
TEST_F(PlatformWindowTest, SkipUploadedIsRememberedPerWindowAndUserAndReachesTheRun)
{
    std::vector<bool> seen;
    fake_run = [&seen](auto&&...) -> RunResult {
        // The option is read inside the run through run::current(), which proves that it reached
        // the run and not just the check box.
        seen.push_back(run::current().options.skip_uploaded);
        return ReturnBatch{};
    };
    {
        auto w = open_pdd();
        ASSERT_NE(w->skip_uploaded_box, nullptr);
        EXPECT_EQ(w->skip_uploaded_box->text(), QStringLiteral("跳过已上传记录"));
        EXPECT_FALSE(w->skip_uploaded_box->isChecked());
        type_account(*w, QStringLiteral("s"), QStringLiteral("p"));
        w->save_button->click();
        collect(*w, "s");
        w->skip_uploaded_box->click();
        EXPECT_TRUE(w->skip_uploaded_box->isChecked());
        collect(*w, "s");
    }
    // The first collect ran with the box off and the second after the click, hence false, then
    // true.
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    EXPECT_TRUE(std::filesystem::is_regular_file(home() / ".censhuo_software" / "window_options.ini"));

    // Each open_pdd() in these lines is a temporary window that is gone at the end of its
    // statement, so the state can pass to the next one only through the saved file.
    EXPECT_TRUE(open_pdd()->skip_uploaded_box->isChecked());
    EXPECT_FALSE(open_dy()->skip_uploaded_box->isChecked()) << "each window has its own choice";
    {
        auto w = open_pdd();
        w->skip_uploaded_box->click();
    }
    EXPECT_FALSE(open_pdd()->skip_uploaded_box->isChecked());
    // Turns the choice on again for the first home. The false for the other home then means
    // something, and the last check of the test can find true again.
    open_pdd()->skip_uploaded_box->click();

    // Another user (another home) starts without it.
    QTemporaryDir other;
    setenv("HOME", other.path().toLocal8Bit().constData(), 1);
    EXPECT_FALSE(open_pdd()->skip_uploaded_box->isChecked());
    // A choice that cannot be saved is said in the log pane; the box still holds it.
    std::filesystem::create_directories(std::filesystem::path(other.path().toStdString()) / ".censhuo_software" /
                                        "window_options.ini");
    {
        auto w = open_pdd();
        // A directory now stands where window_options.ini should be, so the file cannot be written
        // and this click takes the failure path.
        w->skip_uploaded_box->click();
        EXPECT_TRUE(w->skip_uploaded_box->isChecked());
        const auto entries = log_entries(*w);
        ASSERT_FALSE(entries.empty());
        // rfind with position 0 is a "starts with" test; the rest of the entry is the reason for
        // the failure and may vary.
        EXPECT_EQ(entries.back().rfind("无法保存“跳过已上传记录”的设置: ", 0), 0u) << entries.back();
    }
    // Going back to the first home must bring back its own choice, untouched by the failed save
    // under the other one.
    setenv("HOME", home().c_str(), 1);
    EXPECT_TRUE(open_pdd()->skip_uploaded_box->isChecked());
}

TEST_F(PlatformWindowTest, PicturesOfTheWindows)
{
    // The pictures are not compared with anything; the test fails only if one cannot be saved or
    // the pdd window has the wrong size.
    const auto dir = screen_folder();
    {
        auto w = open_pdd();
        for (auto [n, p] : {std::pair{"拼多多旗舰店", "password1"}, {"shop-two", "pw"}, {"第三个店铺", "abcdef"}}) {
            type_account(*w, QString::fromUtf8(n), QString::fromUtf8(p));
            w->save_button->click();
        }
        select(*w, "拼多多旗舰店");
        w->account_entry->setText(QStringLiteral("新店铺"));
        w->password_entry->setText(QStringLiteral("secret"));
        w->log_message("✅ 登录成功，开始采集售后数据");
        w->skip_uploaded_box->setChecked(true);
        w->show();
        // Lets Qt handle the pending show and layout events before the size is checked and the
        // picture taken.
        QCoreApplication::processEvents();
        EXPECT_EQ(w->size(), QSize(450, 500));
        EXPECT_TRUE(w->grab().save(QString::fromStdString((dir / "pdd_caiji01.png").string())));
    }
    {
        auto w = open_dy();
        w->account_entry->setText(QStringLiteral("抖音小店"));
        w->save_button->click();
        select(*w, "抖音小店");
        w->show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->grab().save(QString::fromStdString((dir / "dy_caiji01.png").string())));
    }
    {
        TaobaoWindow w(store("accounts.pkl"));
        w.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.grab().save(QString::fromStdString((dir / "tb_caiji01.png").string())));
        // Set before close(), so that it already holds while the close is handled.
        answer_ = true;
        w.close();
    }
}

// "同时采集店铺数" shows the user's saved count and keeps every change for the next
// window and for censhuo_collect; it offers 1 to 6 only.
TEST_F(PlatformWindowTest, ParallelCountIsKeptPerUser)
{
    // Saved before the window opens, because the box takes its value from the settings at that
    // point. The 4 is the parallel count and the 7 the unattended login minutes.
    ASSERT_TRUE(censhuo::series::save_settings({4, 7}));
    auto w = open_pdd();
    ASSERT_NE(w->parallel_box, nullptr);
    EXPECT_EQ(w->parallel_box->value(), 4);
    EXPECT_EQ(w->parallel_box->minimum(), 1);
    EXPECT_EQ(w->parallel_box->maximum(), 6);
    w->parallel_box->setValue(2);
    const censhuo::series::Settings saved = censhuo::series::load_settings();
    EXPECT_EQ(saved.parallel, 2);
    EXPECT_EQ(saved.unattended_login_minutes, 7) << "the other setting stays as it was";
    // QSpinBox limits 9 to its maximum of 6, and that limited value is what gets saved.
    w->parallel_box->setValue(9);
    EXPECT_EQ(censhuo::series::load_settings().parallel, 6);
    auto second = open_dy();
    // The count is shared by both kinds of window, unlike the skip choice, which each kind keeps
    // for itself.
    EXPECT_EQ(second->parallel_box->value(), 6);
}
