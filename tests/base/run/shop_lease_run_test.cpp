// The run and the shop's lease: with a shared history a run takes the shop's lease
// before anything starts; a shop another workstation holds, or whose database cannot
// be reached, is not collected (no login, one line, exit status 5); with the SQLite
// history every shop is collected as before.
#include "base/history/shop_lease.h"
#include "base/run/platform_run.h"
#include "base/run/run_context.h"
#include "tests/support/console_capture.h"
#include "tests/support/home_fixture.h"
#include "tests/support/pg_cluster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// Two workstations running the same series in different orders: a shop the other
// collected after this series began is not collected again; one collected before
// it began (an earlier day's series) is, and so is any shop outside a series.
TEST_F(LeasedRun, AShopAnotherWorkstationCollectedSinceTheSeriesBeganIsSkipped)
{
    const std::string uri = PgCluster::shared().fresh_uri();
    ::setenv("CENSHUO_HISTORY_DATABASE", uri.c_str(), 1);
    const std::string earlier = history::ShopLease::series_start(uri);
    ASSERT_FALSE(earlier.empty());
    history::ShopLease(uri, history::Platform::pdd, "shop_old", "仓库-B").mark_collected();
    const std::string began = history::ShopLease::series_start(uri);
    history::ShopLease(uri, history::Platform::pdd, "shop_new", "仓库-B").mark_collected();

    struct Case {
        const char* shop;
        std::string series_began;
        bool collected;
    };
    const std::vector<Case> cases = {
        {"shop_new", began, false},
        {"shop_old", began, true},
        {"shop_new", earlier, false},
        {"shop_new", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shop) + " since " + c.series_began);
        run::RunContext context = run::current();
        context.in_series = true;
        context.series_began = c.series_began;
        const run::Scope scope(context);
        logins = 0;
        ConsoleCapture console;
        const run::RunReport r = collect(c.shop);
        EXPECT_EQ(logins, c.collected ? 1 : 0);
        EXPECT_EQ(console.count("店铺 " + std::string(c.shop) + " 已由 仓库-B 在本轮采集，已跳过"), c.collected ? 0 : 1)
            << console.text();
        if (!c.collected) {
            EXPECT_EQ(r.outcome.exit_status(), collection::kExitNotCollected);
        }
    }
    // The skip let go of the lease at once.
    EXPECT_TRUE(history::ShopLease(uri, history::Platform::pdd, "shop_new", "仓库-B").go());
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
