// What only the shared database has: its schema steps, the shop lease between two
// workstations (and a holder killed with SIGKILL), a database stopped in the middle,
// moving a workstation's own history over, and no password in any message.
#include "base/history/history_import.h"
#include "base/history/history_settings.h"
#include "base/history/pg_history.h"
#include "base/history/run_history.h"
#include "base/history/shop_lease.h"
#include "history_fixture.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/processes.h"
#include "tests/support/build_paths.h"
#include "tests/support/console_capture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace censhuo;
using namespace censhuo::history;
using namespace history_fixture;
using censhuo::testing::ChildOptions;
using censhuo::testing::ChildProcess;
using censhuo::testing::PgCluster;

namespace {

PgCluster& cluster() { return PgCluster::shared(); }

// The statement's first value as text.
std::string value(const std::string& uri, const std::string& sql)
{
    // Opens a connection of its own, so it sees only what other connections have committed. No row
    // gives an empty string; booleans arrive as t or f.
    pg::Connection c(uri);
    pg::Result r = c.exec(sql);
    return r.rows() ? r.text(0, 0) : std::string();
}

TEST(PgSchema, ANewDatabaseGetsEveryStepOnceAndALaterOneIsRefusedUntouched)
{
    const std::string uri = cluster().fresh_uri();
    {
        const auto h = RunHistory::open(uri);
        EXPECT_TRUE(h->shared());
        EXPECT_EQ(h->schema_version(), static_cast<int>(pg::migrations().size()));
        write_complete_run(*h, 1, 3);
    }
    // Opening again runs nothing, keeps the run and says nothing on the error
    // stream (the server's notices about what exists already stay on the server).
    {
        QTemporaryDir folder;
        censhuo::testing::DescriptorCapture streams(folder.path().toStdString());
        EXPECT_EQ(RunHistory::open(uri)->runs().size(), 1u);
        streams.restore();
        EXPECT_EQ(streams.err(), "");
    }
    EXPECT_EQ(value(uri, "SELECT count(*) FROM history_schema"), "1");

    pg::Connection raw(uri);
    // Version 99 is beyond the steps this program knows. The two checks after the refusal show
    // that neither the version nor the 3 records were touched.
    raw.exec("UPDATE history_schema SET version = 99");
    EXPECT_THROW(RunHistory::open(uri), HistoryError);
    EXPECT_EQ(value(uri, "SELECT version FROM history_schema"), "99");
    EXPECT_EQ(value(uri, "SELECT count(*) FROM records"), "3");
}

TEST(PgSchema, AFailingStepLeavesTheVersionBeforeItAndTheNextOpenCarriesOn)
{
    const std::string uri = cluster().fresh_uri();
    pg::Connection c(uri);
    const std::vector<std::string> good = {"CREATE TABLE a (x int)", "CREATE TABLE b (y int)"};
    EXPECT_EQ(pg::migrate(c, {good[0]}), 1);
    // The database is at version 1, so steps 2 and 3 run. Step 2 succeeds and stays; step 3
    // creates c and then fails on its second statement, which takes c back with it. Hence version
    // 2: each step commits, or is undone, by itself.
    EXPECT_THROW(pg::migrate(c, {good[0], good[1], "CREATE TABLE c (z int); INSERT INTO nowhere VALUES (1)"}),
                 HistoryError);
    EXPECT_EQ(pg::schema_version(c), 2);
    EXPECT_EQ(value(uri, "SELECT to_regclass('c') IS NULL"), "t") << "the failed step left nothing";
    // Only the third step runs now. Repeating an earlier one would fail, since tables a and b
    // already exist.
    EXPECT_EQ(pg::migrate(c, {good[0], good[1], "CREATE TABLE c (z int)"}), 3);
    EXPECT_EQ(value(uri, "SELECT to_regclass('c') IS NULL"), "f");
}

TEST(PgSchema, WorkstationsOpeningANewDatabaseAtOnceBothGetTheSchema)
{
    const std::string uri = cluster().fresh_uri();
    std::vector<std::thread> threads;
    // Four openers race for the same empty database, and all must come back with the full version,
    // whichever of them runs the steps.
    std::atomic<int> opened{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // An exception that leaves a thread's function ends the whole program through
            // std::terminate, so a failure is caught and reported inside the thread.
            try {
                if (RunHistory::open(uri)->schema_version() == static_cast<int>(pg::migrations().size()))
                    ++opened;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(opened.load(), 4);
    EXPECT_EQ(value(uri, "SELECT version FROM history_schema"), std::to_string(pg::migrations().size()));
}

TEST(ShopLeases, OneWorkstationWinsTheOtherIsToldWhoHasTheShop)
{
    const std::string uri = cluster().fresh_uri();
    // On the heap so that reset() can end the lease in mid-test; its destructor is what frees the
    // shop.
    auto first = std::make_unique<ShopLease>(uri, Platform::pdd, "pdd_shop_1", "前台-A");
    ASSERT_EQ(first->state(), LeaseState::go) << first->error();
    EXPECT_EQ(first->line(), "");
    EXPECT_TRUE(first->held());

    ShopLease second(uri, Platform::pdd, "pdd_shop_1", "仓库-B");
    EXPECT_EQ(second.state(), LeaseState::leased);
    EXPECT_EQ(second.holder(), "前台-A");
    EXPECT_EQ(second.line(), "店铺 pdd_shop_1 正在由 前台-A 采集，已跳过");

    // Another shop, or the same account on another platform, is free.
    EXPECT_TRUE(ShopLease(uri, Platform::pdd, "pdd_shop_2", "仓库-B").go());
    // Each of these leases is a temporary that ends with its statement, so none is left to block a
    // later check.
    EXPECT_TRUE(ShopLease(uri, Platform::dy, "pdd_shop_1", "仓库-B").go());

    first.reset(); // the run ended
    ShopLease third(uri, Platform::pdd, "pdd_shop_1", "仓库-B");
    EXPECT_TRUE(third.go());
    EXPECT_EQ(ShopLease(uri, Platform::pdd, "pdd_shop_1", "前台-A").holder(), "仓库-B");
}

TEST(ShopLeases, WithoutASharedDatabaseEveryShopGoes)
{
    // An empty database setting means no sharing: two leases on the same shop are alive at once
    // and both may go.
    ShopLease a("", Platform::pdd, "s");
    ShopLease b("", Platform::pdd, "s");
    EXPECT_TRUE(a.go());
    EXPECT_TRUE(b.go());
}

// A workstation killed (SIGKILL) while it holds a shop: its connection dies with it,
// and another workstation takes the shop within the bound (a closed socket is seen at
// once; a vanished peer within the keepalive bound, 10 s + 3 x 5 s).
TEST(ShopLeases, AHolderKilledWithSigkillLosesTheLease)
{
    const std::string uri = cluster().fresh_uri();
    ChildOptions options;
    // In the order the child reads them: database, workstation, shop account. ShopLease itself
    // takes the account before the workstation.
    options.args = {QString::fromStdString(uri), QStringLiteral("被杀的工作站"), QStringLiteral("pdd_shop_k")};
    ChildProcess child(censhuo::testing::qbuild_path(HISTORY_PG_CHILD_EXE), options);
    ASSERT_TRUE(child.started());
    // The child holds the lease until it is killed; it says so once it has it.
    ASSERT_TRUE(child.wait_for("LEASED", std::chrono::minutes(2))) << child.text() << child.errors();
    {
        ShopLease blocked(uri, Platform::pdd, "pdd_shop_k", "仓库-B");
        EXPECT_EQ(blocked.state(), LeaseState::leased);
        EXPECT_EQ(blocked.holder(), "被杀的工作站");
    }
    // A child that had ended by itself would have given the shop back in another way, and the test
    // would say nothing about a kill.
    ASSERT_TRUE(child.running()) << "the holder must still be there to be killed";
    // SIGKILL can't be caught, so no destructor runs in the child; only the loss of its connection
    // can free the shop.
    child.signal(SIGKILL);
    child.finish(std::chrono::seconds(30));
    ASSERT_FALSE(child.timed_out());

    QElapsedTimer since_kill;
    since_kill.start();
    std::unique_ptr<ShopLease> taken;
    // The keepalive bound of 10 s + 3 x 5 s is 25000 ms, with 5000 ms to spare. The clock starts
    // once the child is gone.
    while (since_kill.elapsed() < 25000 + 5000) {
        taken = std::make_unique<ShopLease>(uri, Platform::pdd, "pdd_shop_k", "仓库-B");
        if (taken->go())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->go()) << taken->line();
}

// The database stops in the middle of a series: what was written stays, every later
// call fails as HistoryError instead of hanging, a lease says the database cannot be
// reached, and no message carries the password.
TEST(PgStopped, ADatabaseStoppedMidwayFailsEachCallAndKeepsWhatWasWritten)
{
    const std::string uri = cluster().fresh_uri();
    const auto h = RunHistory::open(uri);
    write_complete_run(*h, 1, 4);
    const std::int64_t open_run = h->start_run({Platform::pdd, "shop2", "vorn1", at(2), "ws"});

    // The cluster is shared by the tests of this program, so start() below has to be reached. The
    // checks in between must stay EXPECTs: a failing ASSERT would return and leave the server down
    // for the tests that follow.
    cluster().stop();
    // One clock for the write, the read, the new open and the lease: the four failures together
    // must take less than 20 s.
    QElapsedTimer t;
    t.start();
    try {
        h->add_records(open_run, batch(2, 3), shop(2));
        ADD_FAILURE() << "a write to a stopped database succeeded";
    } catch (const HistoryError& e) {
        EXPECT_EQ(std::string(e.what()).find(cluster().password()), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("历史记录数据库出错"), std::string::npos) << e.what();
    }
    EXPECT_THROW(h->runs(), HistoryError);
    EXPECT_THROW(RunHistory::open(uri), HistoryError);
    ShopLease lease(uri, Platform::pdd, "shop3", "ws");
    // The lease throws nothing; it reports the stopped database as its state, and its line says
    // the shop wasn't collected.
    EXPECT_EQ(lease.state(), LeaseState::unreachable);
    EXPECT_NE(lease.line().find("店铺 shop3 未采集"), std::string::npos) << lease.line();
    EXPECT_LT(t.elapsed(), 20000) << "each failure comes within the connect time-out";
    cluster().start();

    const auto again = RunHistory::open(uri);
    const std::vector<RunInfo> runs = again->runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].record_count, 4);
    EXPECT_TRUE(runs[1].accepted_all);
    // Newest first: runs[0] is the run left open, and the write that failed added none of its 3
    // records.
    EXPECT_FALSE(runs[0].finished);
    EXPECT_EQ(runs[0].record_count, 0);
}

TEST(PgPasswords, NoMessageShowsThePassword)
{
    const std::string secret = "Zq9-very-secret";
    // Written into the URI, against a socket folder where no server listens.
    const std::string missing = cluster().folder() + "/nowhere";
    // A password can stand before the @ or in the query, so there is a URI for each. The host
    // parameter is a folder, which libpq takes as the place of a Unix socket, and with no socket
    // there the connection fails.
    const std::vector<std::string> uris = {
        "postgresql://censhuo_test:" + secret + "@localhost:1/history?host=" + missing,
        "postgresql:///history?host=" + missing + "&password=" + secret,
    };
    for (const std::string& uri : uris) {
        try {
            RunHistory::open(uri);
            ADD_FAILURE() << "connected";
        } catch (const HistoryError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.find(secret), std::string::npos) << what;
            // Finding *** shows that the message does quote the address, with the password
            // replaced, and isn't just silent about it.
            EXPECT_NE(what.find("***"), std::string::npos) << what;
        }
        ShopLease lease(uri, Platform::pdd, "s", "ws");
        EXPECT_EQ(lease.state(), LeaseState::unreachable);
        EXPECT_EQ(lease.line().find(secret), std::string::npos) << lease.line();
    }
    // A wrong password from PGPASSWORD is refused by the server and not repeated.
    const std::string uri = cluster().fresh_uri();
    // Copied into a string before setenv replaces the variable, since getenv only points at its
    // value.
    const std::string good = std::getenv("PGPASSWORD");
    ::setenv("PGPASSWORD", secret.c_str(), 1);
    try {
        RunHistory::open(uri);
        ADD_FAILURE() << "a wrong password was taken";
    } catch (const HistoryError& e) {
        EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
        // The server's own words show that it was reached and refused the password; a failed
        // connection would pass the check above without testing anything.
        EXPECT_NE(std::string(e.what()).find("password authentication failed"), std::string::npos) << e.what();
    }
    ::setenv("PGPASSWORD", good.c_str(), 1);
}

TEST(PgPasswords, RedactionCoversTheWaysAPasswordCanBeWritten)
{
    // A URI's password runs to the last @, or p@ss@h would leave ss in the text. A quoted value
    // ends at the first quote without a backslash, so the space and the escaped quote belong to
    // it. The key is found in upper case too, and text with no password comes back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"postgresql://u:pw@h:5432/db", "postgresql://u:***@h:5432/db"},
        {"postgresql://u:p@ss@h/db", "postgresql://u:***@h/db"},
        {"postgres://u@h/db?password=pw&sslmode=require", "postgres://u@h/db?password=***&sslmode=require"},
        {"host=h password='p w\\'x' dbname=d", "host=h password=*** dbname=d"},
        {"postgresql:///db?host=/s&user=u", "postgresql:///db?host=/s&user=u"},
        {"postgresql://h/db?PASSWORD=pw", "postgresql://h/db?PASSWORD=***"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(redact_connection_text(in), out) << in;
}

TEST(PgImport, AWorkstationsOwnHistoryIsCopiedOnceWithItsRecordsAndStates)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path file = fs::path(dir.path().toStdString()) / "history.sqlite3";
    {
        RunHistory local(file);
        write_complete_run(local, 1, 5);
        const std::int64_t id = local.start_run({Platform::dy, "shop2", "vorn1", at(2), ""});
        // The first and last lines are flagged as skipped, so two are sent, of which one is
        // imported and one refused. The states of such a mixed run have to survive the copy.
        local.add_records(id, batch(2, 4), shop(2), {true, false, false, true});
        local.finish_run(id, {at(3), 4, 0, ImportCounts{std::int64_t{1}, std::int64_t{1}}, "采集完成"});
        local.start_run({Platform::tb, "shop3", "", at(4), "旧电脑"}); // never ended
    }
    const auto shared = RunHistory::open(cluster().fresh_uri());
    const ImportSummary first = import_history(file, *shared, "新电脑");
    EXPECT_EQ(first.added, 3u);
    // 5 + 4 + 0 records: the run that never ended has none but is copied as well.
    EXPECT_EQ(first.records, 9u);
    const ImportSummary second = import_history(file, *shared, "新电脑");
    EXPECT_EQ(second.added, 0u);
    EXPECT_EQ(second.present, 3u);

    const RunHistory local(file);
    const std::vector<RunInfo> want = local.runs();
    const std::vector<RunInfo> got = shared->runs();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].shop_account);
        EXPECT_EQ(got[i].shop_account, want[i].shop_account);
        EXPECT_EQ(got[i].started, want[i].started);
        EXPECT_EQ(got[i].finished, want[i].finished);
        EXPECT_EQ(got[i].lines_sent, want[i].lines_sent);
        EXPECT_EQ(got[i].accepted_all, want[i].accepted_all);
        EXPECT_EQ(got[i].skipped_count, want[i].skipped_count);
        // A run without a workstation gets the name passed to the import; one that has a name,
        // such as 旧电脑, keeps it.
        EXPECT_EQ(got[i].workstation, want[i].workstation.empty() ? "新电脑" : want[i].workstation);
        const auto a = shared->records(got[i].id), b = local.records(want[i].id);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t j = 0; j < a.size(); ++j) {
            EXPECT_EQ(a[j].upload_line, b[j].upload_line);
            EXPECT_EQ(a[j].dingno, b[j].dingno);
            EXPECT_EQ(a[j].state, b[j].state);
        }
    }
    // The lines the local history vouched for are skipped from the shared one too.
    EXPECT_TRUE(shared->line_accepted(upload_line(batch(1, 5), 0, shop(1)), "vorn1"));

    // An SQLite target is refused: there is nothing to move over to.
    RunHistory other(fs::path(dir.path().toStdString()) / "other.sqlite3");
    EXPECT_THROW(import_history(file, other), HistoryError);
}

// The tool as an operator runs it: the shared database from CENSHUO_HISTORY_DATABASE,
// the file as its argument; a second run adds nothing; neither says the password.
TEST(PgImport, TheToolCopiesOnceAndSaysWhatItDid)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path file = fs::path(dir.path().toStdString()) / "history.sqlite3";
    {
        RunHistory local(file);
        write_complete_run(local, 1, 4);
        write_complete_run(local, 2, 2);
    }
    const std::string uri = cluster().fresh_uri();
    // Runs the tool with HOME in the temporary folder, away from the settings of whoever runs the
    // tests, and returns exit code and output. Both streams are joined, so the password check
    // covers each of them.
    auto run_tool = [&](const QStringList& args) {
        const auto run = censhuo::testing::run_program(
            censhuo::testing::qbuild_path(HISTORY_IMPORT_EXE),
            censhuo::testing::tool_options(args, {{"CENSHUO_HISTORY_DATABASE", uri}, {"HOME", dir.path().toStdString()}}),
            std::chrono::seconds(60));
        EXPECT_TRUE(run.started && !run.timed_out);
        const std::string out = run.text + run.errors;
        EXPECT_EQ(out.find(cluster().password()), std::string::npos) << out;
        return std::pair{run.exit_code, out};
    };
    const QStringList args = {QString::fromStdString(file.string())};
    const auto [first_status, first] = run_tool(args);
    EXPECT_EQ(first_status, 0) << first;
    // Two runs of 4 and 2 records make the 6 named here.
    EXPECT_NE(first.find("✅ 导入完成：新增 2 次运行（6 条记录），已存在 0 次运行未重复导入"), std::string::npos) << first;
    const auto [second_status, second] = run_tool(args);
    EXPECT_EQ(second_status, 0) << second;
    EXPECT_NE(second.find("新增 0 次运行（0 条记录），已存在 2 次运行未重复导入"), std::string::npos) << second;
    EXPECT_EQ(RunHistory::open(uri)->runs().size(), 2u);

    // Exit codes tell the cases apart: 0 for done, also with nothing new, 2 for a call without
    // arguments, 1 for a file that can't be imported.
    const auto [usage_status, usage] = run_tool({});
    EXPECT_EQ(usage_status, 2) << usage;
    const auto [missing_status, missing] = run_tool({QString::fromStdString((file.parent_path() / "none.sqlite3").string())});
    EXPECT_EQ(missing_status, 1) << missing;
    EXPECT_NE(missing.find("❌ 导入失败"), std::string::npos) << missing;
}

} // namespace
