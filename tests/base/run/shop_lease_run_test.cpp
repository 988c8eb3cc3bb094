// The run and the shop's lease: with a shared history a run takes the shop's lease
// before anything starts; a shop another workstation holds, or whose database cannot
// be reached, is not collected (no login, one line, exit status 5); with the SQLite
// history every shop is collected as before.
#include "base/history/shop_lease.h"
#include "base/run/platform_run.h"
#include "tests/support/console_capture.h"
#include "tests/support/home_fixture.h"
#include "tests/support/pg_cluster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace censhuo;
using censhuo::testing::ConsoleCapture;
using censhuo::testing::PgCluster;

namespace {

class LeasedRun : public TempHome {
protected:
    void TearDown() override
    {
        ::unsetenv("CENSHUO_HISTORY_DATABASE");
        TempHome::TearDown();
    }

    // A run whose login only counts that it was reached (and fails, ending the run).
    run::RunReport collect(const std::string& shop)
    {
        run::PlatformRun p = run::platform_run(
            history::Platform::pdd, "pdd", "拼多多", [](const std::string&, const std::string&) {},
            [this](const std::string&, const std::string&) -> std::shared_ptr<BrowserPage> {
                ++logins;
                return nullptr;
            });
        return run::run_collection(p, {shop, "pw", "", ""});
    }

    int logins = 0;
};

TEST_F(LeasedRun, AShopAnotherWorkstationHoldsIsSkippedWithOneLineNamingIt)
{
    const std::string uri = PgCluster::shared().fresh_uri();
    ::setenv("CENSHUO_HISTORY_DATABASE", uri.c_str(), 1);
    history::ShopLease other(uri, history::Platform::pdd, "shop_a", "仓库-B");
    ASSERT_TRUE(other.go()) << other.error();

    ConsoleCapture console;
    const run::RunReport held = collect("shop_a");
    EXPECT_EQ(logins, 0);
    EXPECT_EQ(console.count("店铺 shop_a 正在由 仓库-B 采集，已跳过"), 1) << console.text();
    EXPECT_EQ(held.outcome.exit_status(), collection::kExitNotCollected);

    // A free shop goes on to the login, and its run is in the shared history.
    const run::RunReport free = collect("shop_b");
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(free.outcome.exit_status(), collection::kExitLoginFailed);
    const auto h = history::RunHistory::open(uri);
    ASSERT_EQ(h->runs().size(), 1u);
    EXPECT_EQ(h->runs()[0].shop_account, "shop_b");
    // The run let go of its lease when it ended.
    EXPECT_TRUE(history::ShopLease(uri, history::Platform::pdd, "shop_b", "仓库-B").go());
}

TEST_F(LeasedRun, AnUnreachableDatabaseCollectsNothingAndSaysSo)
{
    const std::string uri =
        "postgresql://u:pw-not-shown@localhost/db?host=" + PgCluster::shared().folder() + "/no_server_here";
    ::setenv("CENSHUO_HISTORY_DATABASE", uri.c_str(), 1);
    ConsoleCapture console;
    const run::RunReport r = collect("shop_c");
    EXPECT_EQ(logins, 0);
    EXPECT_EQ(console.count_starting("❌ 无法连接共享数据库，店铺 shop_c 未采集"), 1) << console.text();
    EXPECT_FALSE(console.contains("pw-not-shown"));
    EXPECT_EQ(r.outcome.exit_status(), collection::kExitNotCollected);
}

TEST_F(LeasedRun, WithTheSqliteHistoryEveryShopIsCollected)
{
    ::unsetenv("CENSHUO_HISTORY_DATABASE");
    ConsoleCapture console;
    collect("shop_d");
    collect("shop_d");
    EXPECT_EQ(logins, 2);
    EXPECT_FALSE(console.contains("已跳过"));
    EXPECT_EQ(history::RunHistory(history::RunHistory::default_path()).runs().size(), 2u);
}

} // namespace
