// Two workstations of a team against one shared PostgreSQL history, each a real
// censhuo_collect in a folder of its own (home, temporary folder, account stores,
// workstation name), against the simulator with every back end:
//   - the same series of 6 Pinduoduo shops started on both at the same moment: each
//     shop is collected by exactly one of them, the other names it in its skip line;
//     every record line reaches the back office once; every run is in the shared
//     history under the name of the workstation that collected it;
//   - a workstation killed with SIGKILL in the middle of a shop's lists: until then
//     the other is told who holds the shop; right after, it collects the shop, and no
//     line is imported twice; the killed one's browsers go with it;
//   - the database stopped in the middle of a series: the shop in progress keeps its
//     batch, the shops after it are not collected, each with its line, the command
//     ends with status 7 and no crash, and the history written before is all there
//     once the server is back;
//   - in every case the database's password is in no file the workstations wrote and
//     in none of their output.
#include "tests/base/shops/pdd/pdd_env.h"
#include "tests/support/pg_cluster.h"

#include "base/accounts/account_store.h"
#include "base/accounts/saved_login.h"
#include "base/history/run_history.h"
#include "tests/support/build_paths.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <set>

using namespace pddtest;
using censhuo::testing::ChildOptions;
using censhuo::testing::ChildProcess;
using censhuo::testing::kill_processes_under;
using censhuo::testing::PgCluster;
using censhuo::testing::tool_options;
namespace history = censhuo::history;

namespace {

// Low enough that the program stays short, high enough that six browsers at once on
// two cores still meet their (scaled) element time-outs.
constexpr const char* kScale = "0.2";
constexpr auto kSeriesLimit = std::chrono::minutes(5);

// One workstation: everything it writes lies under root.
struct Workstation {
    std::string name;
    fs::path root;
    fs::path home() const { return root / "home"; }
    fs::path tmp() const { return root / "tmp"; }
    fs::path stores() const { return root / "stores"; }
};

std::vector<std::string> names(const json& pdd)
{
    std::vector<std::string> out;
    for (const json& a : pdd["accounts"])
        out.push_back(a["username"]);
    return out;
}

// A shop's tracking numbers, after-sales and intercepted, as the data set holds them.
std::set<std::string> tracking_numbers(const json& pdd, const std::set<std::string>& of_shops)
{
    std::set<std::string> out;
    for (const json& a : pdd["accounts"]) {
        if (!of_shops.count(a["username"].get<std::string>()))
            continue;
        for (const json& r : a["after_sales"]["records"])
            out.insert(r["reverseTrackingNumber"].get<std::string>());
        for (const json& r : a["intercept"]["records"])
            out.insert(r["shipList"][0]["trackingNumber"].get<std::string>());
    }
    return out;
}

std::size_t record_count(const json& pdd, const std::string& shop)
{
    return tracking_numbers(pdd, {shop}).size();
}

// A workstation's folders, its account store holding `order` (passwords from the
// data set) in that order, and the vorn login saved in its own home, protected with
// that home's key as the login dialog would.
Workstation make_workstation(const fs::path& under, const std::string& folder, const std::string& name,
                             const json& pdd, const std::vector<std::string>& order)
{
    Workstation w{name, under / folder};
    for (const fs::path& p : {w.home(), w.tmp(), w.stores()})
        fs::create_directories(p);
    const QByteArray old_home = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(w.home().string()));
    censhuo::account_store::Accounts accounts;
    for (const std::string& shop : order)
        for (const json& a : pdd["accounts"])
            if (a["username"] == shop)
                accounts.set(shop, a["password"]);
    censhuo::account_store::save_accounts(w.stores() / "pddaccounts.pkl", accounts);
    const json v = default_vorn_data()["accounts"][0];
    const bool saved = censhuo::save_login_info(v["username"], v["password"]);
    qputenv("HOME", old_home);
    EXPECT_TRUE(saved) << name;
    return w;
}

ChildOptions collect_options(const Workstation& w, const std::string& database, int parallel)
{
    ChildOptions o = tool_options({"--platform", "pdd", "--parallel", QString::number(parallel)},
                                  {{"HOME", w.home().string()},
                                   {"TMPDIR", w.tmp().string()},
                                   {"CENSHUO_WORKSTATION_NAME", w.name},
                                   {"CENSHUO_HISTORY_DATABASE", database},
                                   {"CENSHUO_ACCOUNT_FOLDER", w.stores().string()},
                                   {"CENSHUO_TEST_TIME_SCALE", kScale}});
    // Nothing is left out as uploaded before: only the lease keeps a line from
    // reaching the back office twice.
    o.env["CENSHUO_SKIP_UPLOADED"] = std::nullopt;
    return o;
}

std::unique_ptr<ChildProcess> start_collect(const Workstation& w, const std::string& database, int parallel)
{
    return std::make_unique<ChildProcess>(censhuo::testing::qbuild_path(CENSHUO_COLLECT_EXE), collect_options(w, database, parallel));
}

struct Ended {
    int exit_code = -1;
    bool timed_out = false;
    std::string text, errors;
    std::vector<std::string> lines;
};

Ended ended(ChildProcess& p, std::chrono::milliseconds timeout)
{
    Ended e;
    e.exit_code = p.finish(timeout);
    e.timed_out = p.timed_out();
    e.text = p.text();
    e.errors = p.errors();
    e.lines = p.lines();
    return e;
}

// The outputs of the workstations, shown once when the test has failed (a trace
// would repeat them under every failure).
class ShownOnFailure {
public:
    // A copy: the outputs may go before this does.
    void add(const std::string& title, const Ended& e) { outputs_.emplace_back(title, e); }
    ~ShownOnFailure()
    {
        if (::testing::Test::HasFailure())
            for (const auto& [title, e] : outputs_)
                std::cout << "--- " << title << " (status " << e.exit_code << ") ---\n"
                          << e.text << "--- its error stream ---\n"
                          << e.errors << std::endl;
    }

private:
    std::vector<std::pair<std::string, Ended>> outputs_;
};

// Reads every child's output as it comes (so none stalls on a full pipe while the
// others run) until all have ended or the limit passed; a child still running then
// is killed and counts as timed out.
std::vector<Ended> finish_all(const std::vector<ChildProcess*>& children, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (bool any = true; any && std::chrono::steady_clock::now() < until;) {
        any = false;
        for (ChildProcess* c : children)
            if (c->running()) {
                any = true;
                c->wait_for("\x01", std::chrono::milliseconds(100)); // reads; the text never comes
            }
    }
    std::vector<Ended> out;
    for (ChildProcess* c : children)
        out.push_back(ended(*c, std::chrono::seconds(1)));
    return out;
}

// The logins each shop account made at the merchant back end.
std::map<std::string, int> back_end_logins(censhuo::sim::Simulator& sim)
{
    std::map<std::string, int> n;
    for (const json& item : sim.received("pdd", "login"))
        ++n[item["item"]["username"].get<std::string>()];
    return n;
}

// The import lines the back office received, by tracking number (each line's
// tracking number is its first field).
std::map<std::string, int> received_lines(censhuo::sim::Simulator& sim)
{
    std::map<std::string, int> seen;
    for (const json& item : sim.received("vorn", "import_line")) {
        const std::string line = item["item"]["line"];
        ++seen[line.substr(0, line.find(";;"))];
    }
    return seen;
}

void expect_each_once(const std::map<std::string, int>& seen, const std::set<std::string>& expected)
{
    std::set<std::string> got;
    for (const auto& [tracking, count] : seen) {
        got.insert(tracking);
        EXPECT_EQ(count, 1) << tracking << " reached the back office " << count << " times";
    }
    EXPECT_EQ(got, expected);
}

// Regular files under root whose bytes contain text.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& text, std::size_t* scanned = nullptr)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (scanned)
            ++*scanned;
        if (bytes.find(text) != std::string::npos)
            found.push_back(it->path());
    }
    return found;
}

// The database's password (PGPASSWORD of the workstations) is in no file a
// workstation wrote and in none of its output.
void expect_no_password(const std::vector<Workstation>& stations, const std::vector<const Ended*>& outputs)
{
    const std::string& password = PgCluster::shared().password();
    ASSERT_GE(password.size(), 16u);
    for (const Workstation& w : stations) {
        std::size_t scanned = 0;
        EXPECT_EQ(files_holding(w.root, password, &scanned), std::vector<fs::path>{}) << w.name;
        // The scan reads what is there: the account store names its shops in clear.
        EXPECT_FALSE(files_holding(w.stores(), "pdd_shop_0").empty()) << w.name;
        EXPECT_GT(scanned, 2u) << w.name;
    }
    for (const Ended* e : outputs) {
        EXPECT_EQ(e->text.find(password), std::string::npos);
        EXPECT_EQ(e->errors.find(password), std::string::npos);
    }
}

class TeamWorkstations : public ::testing::Test {
protected:
    // The cluster is made before any simulator fixture changes TMPDIR, so it never
    // lies inside a test's folder (which is removed, and its processes killed, at
    // the test's end).
    static void SetUpTestSuite() { PgCluster::shared(); }

    void TearDown() override
    {
        for (const Workstation& w : stations_)
            kill_processes_under(w.root);
    }

    Workstation& add(const fs::path& under, const std::string& folder, const std::string& name, const json& pdd,
                     const std::vector<std::string>& order)
    {
        stations_.push_back(make_workstation(under, folder, name, pdd, order));
        return stations_.back();
    }

    std::vector<Workstation> stations_;
};

// Brings the shared server back whatever the test's end.
struct ServerBack {
    ~ServerBack()
    {
        if (!PgCluster::shared().running())
            PgCluster::shared().start();
    }
};

} // namespace

TEST_F(TeamWorkstations, SameSixShopsAtOnceEachCollectedByOneAndEachLineOnce)
{
    if (!has_display())
        GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
    const json pdd = series_shops(6);
    SimFixture fx(pdd);
    const std::string database = PgCluster::shared().fresh_uri();
    const std::vector<std::string> order = names(pdd);
    ASSERT_EQ(order.size(), 6u);
    // Two at once on each, B in the other order: each workstation comes to every
    // shop once, some while the other holds it and some after the other has
    // finished it (which the series must not collect again).
    add(fx.tmp(), "ws_a", "前台-A", pdd, order);
    add(fx.tmp(), "ws_b", "仓库-B", pdd, {order.rbegin(), order.rend()});
    const Workstation& a = stations_[0];
    const Workstation& b = stations_[1];

    auto pa = start_collect(a, database, 2);
    auto pb = start_collect(b, database, 2);
    ASSERT_TRUE(pa->started() && pb->started());
    const std::vector<Ended> out = finish_all({pa.get(), pb.get()}, kSeriesLimit);
    const std::map<std::string, const Ended*> by_name = {{a.name, &out[0]}, {b.name, &out[1]}};
    ShownOnFailure shown;
    shown.add(a.name, out[0]);
    shown.add(b.name, out[1]);
    ASSERT_FALSE(out[0].timed_out || out[1].timed_out);

    // The shared history: one run per shop, ended, its lines all taken, under the
    // name of the workstation that collected it.
    const auto h = history::RunHistory::open(database);
    const std::vector<history::RunInfo> runs = h->runs();
    std::map<std::string, std::string> collector;
    for (const history::RunInfo& r : runs) {
        SCOPED_TRACE(r.shop_account + " on " + r.workstation);
        EXPECT_TRUE(collector.emplace(r.shop_account, r.workstation).second) << "collected twice";
        EXPECT_TRUE(r.finished.has_value());
        EXPECT_TRUE(r.accepted_all);
        EXPECT_EQ(r.lines_sent, static_cast<std::int64_t>(record_count(pdd, r.shop_account)));
    }
    ASSERT_EQ(collector.size(), 6u);
    // Which shops each one gets is the race's: usually both get some, but one
    // workstation may win all six; every run names one of the two.
    std::map<std::string, int> won;
    for (const auto& [shop, ws] : collector) {
        EXPECT_TRUE(ws == a.name || ws == b.name) << ws;
        ++won[ws];
    }

    // Each shop was logged in to once at the back end, and each workstation's own
    // account agrees with the history: the collector's row is complete; the other
    // named the collector in its one skip line (the shop held, or collected in this
    // series already), and its row says "未采集".
    std::map<std::string, int> once;
    for (const std::string& shop : order)
        once[shop] = 1;
    EXPECT_EQ(back_end_logins(*fx.sim), once);
    for (const std::string& shop : order) {
        SCOPED_TRACE(shop);
        ASSERT_TRUE(collector.count(shop));
        const std::string& winner = collector[shop];
        const std::string& loser = winner == a.name ? b.name : a.name;
        const Ended& won = *by_name.at(winner);
        const Ended& lost = *by_name.at(loser);
        const std::string n = std::to_string(record_count(pdd, shop));
        EXPECT_EQ(summary_row(won.lines, shop), (std::vector<std::string>{shop, n, n, "0", "完成"}));
        EXPECT_EQ(count_containing(lost.lines, "店铺 " + shop + " 正在由 " + winner + " 采集，已跳过") +
                      count_containing(lost.lines, "店铺 " + shop + " 已由 " + winner + " 在本轮采集，已跳过"),
                  1);
        EXPECT_EQ(summary_row(lost.lines, shop), (std::vector<std::string>{shop, "0", "-", "-", "未采集"}));
    }
    // A workstation that left a shop to the other ends with status 7 (not
    // collected), one that collected all six with 0.
    EXPECT_EQ(out[0].exit_code, won[a.name] == 6 ? 0 : 7);
    EXPECT_EQ(out[1].exit_code, won[b.name] == 6 ? 0 : 7);

    // The back office: every line of the six shops once, one import per shop.
    expect_each_once(received_lines(*fx.sim), tracking_numbers(pdd, {order.begin(), order.end()}));
    EXPECT_EQ(fx.sim->received("vorn", "import").size(), 6u);

    EXPECT_TRUE(all_gone(a.root) && all_gone(b.root)) << "a browser is left";
    expect_no_password(stations_, {&out[0], &out[1]});
}

TEST_F(TeamWorkstations, AWorkstationKilledInAShopFreesItAtOnceAndNothingIsImportedTwice)
{
    if (!has_display())
        GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
    const json pdd = series_shops(1, 1); // one record to a page: the lists take a while
    const std::string shop = names(pdd)[0];
    SimFixture fx(pdd);
    const std::string database = PgCluster::shared().fresh_uri();
    add(fx.tmp(), "ws_a", "前台-A", pdd, {shop});
    add(fx.tmp(), "ws_b", "仓库-B", pdd, {shop});
    const Workstation& a = stations_[0];
    const Workstation& b = stations_[1];

    // A is in the middle of the shop's first list.
    auto pa = start_collect(a, database, 1);
    ASSERT_TRUE(pa->started());
    const bool paging = pa->wait_for_line(
        [](const std::string& l) { return l.find("第 2 页采集到") != std::string::npos; }, std::chrono::minutes(3));
    ASSERT_TRUE(paging) << pa->text() << pa->errors();

    // Meanwhile B is told who has the shop and collects nothing.
    const Ended before = ended(*start_collect(b, database, 1), std::chrono::minutes(2));
    ShownOnFailure shown;
    shown.add(b.name + ", before the kill", before);
    EXPECT_EQ(before.exit_code, 7);
    EXPECT_EQ(count_containing(before.lines, "店铺 " + shop + " 正在由 " + a.name + " 采集，已跳过"), 1);
    EXPECT_EQ(back_end_logins(*fx.sim), (std::map<std::string, int>{{shop, 1}}));

    // Still inside its lists (nothing uploaded yet), A is killed.
    pa->wait_for("\x01", std::chrono::milliseconds(0));
    ASSERT_EQ(pa->text().find("开始上传"), std::string::npos) << "A must be killed before its upload";
    ASSERT_TRUE(pa->running());
    pa->signal(SIGKILL);
    const Ended killed = ended(*pa, std::chrono::seconds(30));
    shown.add(a.name + ", killed", killed);
    EXPECT_EQ(killed.exit_code, -1);
    // Its browsers end with it (they were started to die with their parent).
    EXPECT_TRUE(all_gone(a.root, 10)) << "a browser of the killed workstation is left";
    kill_processes_under(a.root);

    // Right away, B collects the shop: its lease is free again.
    const Ended after = ended(*start_collect(b, database, 1), kSeriesLimit);
    shown.add(b.name + ", after the kill", after);
    ASSERT_FALSE(after.timed_out);
    EXPECT_EQ(after.exit_code, 0);
    EXPECT_EQ(count_containing(after.lines, "正在由"), 0);
    EXPECT_EQ(back_end_logins(*fx.sim), (std::map<std::string, int>{{shop, 2}}));
    const std::string n = std::to_string(record_count(pdd, shop));
    EXPECT_EQ(summary_row(after.lines, shop), (std::vector<std::string>{shop, n, n, "0", "完成"}));

    // Each line once: A never got to its upload.
    expect_each_once(received_lines(*fx.sim), tracking_numbers(pdd, {shop}));
    EXPECT_EQ(fx.sim->received("vorn", "import").size(), 1u);

    // The history: A's run without an end (its process died), B's complete.
    const auto h = history::RunHistory::open(database);
    const std::vector<history::RunInfo> runs = h->runs(); // newest first
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].workstation, a.name);
    EXPECT_FALSE(runs[1].finished.has_value());
    EXPECT_FALSE(runs[1].lines_sent.has_value());
    EXPECT_EQ(runs[0].workstation, b.name);
    EXPECT_TRUE(runs[0].finished.has_value());
    EXPECT_TRUE(runs[0].accepted_all);
    for (const history::RunInfo& r : runs)
        EXPECT_EQ(r.shop_account, shop);

    EXPECT_TRUE(all_gone(b.root)) << "a browser is left";
    expect_no_password(stations_, {&before, &killed, &after});
}

TEST_F(TeamWorkstations, DatabaseStoppedMidSeriesCollectsNoFurtherShopAndKeepsTheHistoryBefore)
{
    if (!has_display())
        GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
    const json pdd = series_shops(4, 1);
    const std::vector<std::string> order = names(pdd);
    SimFixture fx(pdd);
    const std::string database = PgCluster::shared().fresh_uri();
    add(fx.tmp(), "ws_a", "前台-A", pdd, order);
    const Workstation& a = stations_[0];

    ServerBack server_back;
    auto pa = start_collect(a, database, 1);
    ASSERT_TRUE(pa->started());
    // The server goes while the second shop is in its first list.
    bool second = false;
    const bool in_second = pa->wait_for_line(
        [&](const std::string& l) {
            second = second || l.find("第 2/4 个账号: " + order[1]) != std::string::npos;
            return second && l.find("第 1 页采集到") != std::string::npos;
        },
        std::chrono::minutes(3));
    ASSERT_TRUE(in_second) << pa->text() << pa->errors();
    PgCluster::shared().stop();
    ASSERT_FALSE(PgCluster::shared().running());

    const Ended out = ended(*pa, kSeriesLimit);
    ShownOnFailure shown;
    shown.add(a.name, out);
    ASSERT_FALSE(out.timed_out) << "the command hung";
    EXPECT_EQ(out.exit_code, 7);

    // The shop in progress keeps its batch: its lease went with the connection.
    EXPECT_EQ(count_lines(out.lines, "❌ 与共享数据库的连接已断开，店铺 " + order[1] +
                                         " 的租约已失效，本批数据未上传（避免重复导入）"),
              1);
    // The shops after it are not collected, each with its one line.
    for (std::size_t i = 2; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        int lines = 0;
        for (const std::string& l : out.lines)
            lines += l.starts_with("❌ 无法连接共享数据库，店铺 " + order[i] + " 未采集");
        EXPECT_EQ(lines, 1);
        EXPECT_EQ(summary_row(out.lines, order[i]), (std::vector<std::string>{order[i], "0", "-", "-", "未采集"}));
    }
    EXPECT_EQ(back_end_logins(*fx.sim), (std::map<std::string, int>{{order[0], 1}, {order[1], 1}}));
    const std::string n = std::to_string(record_count(pdd, order[0]));
    EXPECT_EQ(summary_row(out.lines, order[0]), (std::vector<std::string>{order[0], n, n, "0", "完成"}));
    ASSERT_EQ(summary_row(out.lines, order[1]).size(), 5u);
    EXPECT_EQ(summary_row(out.lines, order[1])[4], "未上传（店铺租约已失效）");

    // Only the first shop's lines reached the back office, once each.
    expect_each_once(received_lines(*fx.sim), tracking_numbers(pdd, {order[0]}));
    EXPECT_EQ(fx.sim->received("vorn", "import").size(), 1u);

    // The server back: the first shop's run is whole, with every record it sent;
    // the second's start is kept, without an end; no run of the later shops.
    PgCluster::shared().start();
    const auto h = history::RunHistory::open(database);
    const std::vector<history::RunInfo> runs = h->runs(); // newest first
    ASSERT_EQ(runs.size(), 2u);
    const history::RunInfo& first = runs[1];
    EXPECT_EQ(first.shop_account, order[0]);
    EXPECT_EQ(first.workstation, a.name);
    EXPECT_TRUE(first.finished.has_value());
    EXPECT_TRUE(first.accepted_all);
    std::set<std::string> kept;
    for (const history::RecordInfo& r : h->records(first.id)) {
        EXPECT_EQ(r.state, history::RecordState::accepted);
        kept.insert(r.upload_line.substr(0, r.upload_line.find(";;")));
    }
    EXPECT_EQ(kept, tracking_numbers(pdd, {order[0]}));
    EXPECT_EQ(runs[0].shop_account, order[1]);
    EXPECT_FALSE(runs[0].finished.has_value());

    EXPECT_TRUE(all_gone(a.root)) << "a browser is left";
    expect_no_password(stations_, {&out});
}
