// Shops side by side at the real time scale, against the simulator, through
// censhuo_collect as a system scheduler starts it:
//   1. a warm-up series over the eight Pinduoduo shops, four at once, so that
//      every shop's session is kept in its profile (as on an operator's machine
//      after the first day);
//   2. one shop's series alone;
//   3. the eight shops one after another (K = 1; left out with --quick);
//   4. the eight shops four at once (K = 4).
// It prints each wall time, the ratios to one shop's run (goal for K = 4: at
// most 2.5), the peak memory (proportional set size) of all processes of each series
// (censhuo_collect, its browsers and their helpers, the service browser), and
// whether the back office got every shop's lines exactly once under that shop.
#include "base/accounts/account_store.h"
#include "base/accounts/saved_login.h"
#include "sim/app/all_backends.h"
#include "sim/core/simulator.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Memory (KiB) of the process tree under `root` plus every process whose command
// line names `folder` (the detached service browser and its helpers): the sum of
// their proportional set sizes, so pages Chromium's processes share count once
// (a sum of resident sizes would count them in every helper).
long resident_kib(long root, const std::string& folder)
{
    std::map<long, long> parent;
    std::map<long, long> rss;
    std::set<long> naming;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::stol(name);
        const std::string stat = read_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream in(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        in >> state >> ppid;
        parent[pid] = ppid;
        const std::string rollup = read_file(entry.path() / "smaps_rollup");
        const auto at = rollup.find("\nPss:");
        if (at != std::string::npos)
            rss[pid] = std::stol(rollup.substr(at + 5));
        if (read_file(entry.path() / "cmdline").find(folder) != std::string::npos)
            naming.insert(pid);
    }
    long total = 0;
    for (const auto& [pid, kib] : rss) {
        bool counted = naming.count(pid) > 0;
        for (long p = pid; !counted && p > 1; p = parent.count(p) ? parent[p] : 0)
            counted = p == root;
        if (counted)
            total += kib;
    }
    return total;
}

struct SeriesRun {
    double seconds = 0;
    long peak_kib = 0;
    int exit_code = -1;
};

SeriesRun run_series(const fs::path& stores, int parallel, const std::string& folder)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("CENSHUO_ACCOUNT_FOLDER", QString::fromStdString(stores.string()));
    e.remove("CENSHUO_TEST_TIME_SCALE"); // the real waits
    p.setProcessEnvironment(e);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    SeriesRun r;
    const auto start = std::chrono::steady_clock::now();
    p.start(censhuo::testing::qbuild_path(CENSHUO_COLLECT_EXE), {"--platform", "pdd", "--parallel", QString::number(parallel)});
    if (!p.waitForStarted(10000))
        return r;
    while (!p.waitForFinished(250))
        r.peak_kib = std::max(r.peak_kib, resident_kib(p.processId(), folder));
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

void save_store(const fs::path& folder, const json& accounts)
{
    fs::create_directories(folder);
    censhuo::account_store::Accounts store;
    for (const json& a : accounts)
        store.set(a["username"], a["password"]);
    censhuo::account_store::save_accounts(folder / "pddaccounts.pkl", store);
}

// Each shop's tracking numbers exactly once among the lines the back office got
// since `from`, each under its own shop.
bool lines_apart(const json& received, std::size_t from, const json& shops)
{
    std::map<std::string, int> seen;
    for (std::size_t i = from; i < received.size(); ++i) {
        const std::string line = received[i]["item"]["line"];
        const std::string tracking = line.substr(0, line.find(";;"));
        if (!tracking.starts_with("PDDSHOP") || !line.ends_with(";;pdd示例店铺" + tracking.substr(7, 2) + "号"))
            return false;
        ++seen[tracking];
    }
    std::size_t expected = 0;
    for (const json& a : shops)
        expected += a["after_sales"]["records"].size() + a["intercept"]["records"].size();
    for (const auto& [t, n] : seen)
        if (n != 1)
            return false;
    return seen.size() == expected;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    if (!std::getenv("DISPLAY")) {
        std::cerr << "series_bench: the merchant browsers are visible; run under xvfb-run\n";
        return 2;
    }
    QTemporaryDir root;
    const fs::path r = root.path().toStdString();
    fs::create_directories(r / "home");
    fs::create_directories(r / "tmp");
    setenv("HOME", (r / "home").c_str(), 1);
    setenv("TMPDIR", (r / "tmp").c_str(), 1);

    std::ifstream in(censhuo::sim::default_data_folder() / "pdd.json");
    json pdd = json::parse(in);
    json shops = json::array();
    for (const json& a : pdd["accounts"])
        if (a["username"].get<std::string>().starts_with("pdd_shop_"))
            shops.push_back(a);
    pdd["accounts"] = shops;
    pdd["switches"] = {{"sms", false}};
    censhuo::sim::SimOptions options;
    options.data["pdd"] = pdd;
    auto sim = censhuo::sim::make_full_simulator(options);
    sim->start();
    for (const auto& [name, value] : censhuo::sim::endpoint_settings(sim->port()))
        setenv(name.c_str(), value.c_str(), 1);
    const json vorn = json::parse(std::ifstream(censhuo::sim::default_data_folder() / "vorn.json"))["accounts"][0];
    censhuo::save_login_info(vorn["username"], vorn["password"]);
    save_store(r / "one", json::array({shops[0]}));
    save_store(r / "eight", shops);

    std::cout << "热身：8 个店铺、同时 4 个（保留登录会话）..." << std::endl;
    const SeriesRun warm = run_series(r / "eight", 4, r.string());
    std::cout << "  用时 " << warm.seconds << " 秒，退出状态 " << warm.exit_code << std::endl;

    auto measured = [&](const char* what, const fs::path& stores, int k) {
        const std::size_t before = sim->received("vorn", "import_line").size();
        const SeriesRun run = run_series(stores, k, r.string());
        const bool apart = lines_apart(sim->received("vorn", "import_line"), before,
                                       stores == r / "one" ? json::array({shops[0]}) : shops);
        std::printf("%-28s %8.1f 秒  峰值内存 %7.1f MiB  退出状态 %d  各店数据各一次且归属正确: %s\n", what,
                    run.seconds, run.peak_kib / 1024.0, run.exit_code, apart ? "是" : "否");
        std::fflush(stdout);
        return run;
    };
    const SeriesRun one = measured("1 个店铺", r / "one", 1);
    SeriesRun k1;
    if (!quick)
        k1 = measured("8 个店铺，逐个 (K=1)", r / "eight", 1);
    const SeriesRun k4 = measured("8 个店铺，同时 4 个 (K=4)", r / "eight", 4);
    if (!quick)
        std::printf("K=1 / 单店 = %.2f\n", k1.seconds / one.seconds);
    std::printf("K=4 / 单店 = %.2f（目标 ≤ 2.5）\n", k4.seconds / one.seconds);
    sim->stop();
    return 0;
}
