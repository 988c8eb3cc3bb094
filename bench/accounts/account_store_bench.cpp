// The account store at scale: 100,000 accounts added one by one, saved (every
// password protected) and loaded back (every password unprotected), beside
// CPython's pickle building, dumping and loading the same dict in this run.
//
// The CPython figure comes from pickle_reference.py, run as a child process on
// the store this benchmark saved: it times only its own three phases and also
// says whether CPython wrote the very bytes of our store. The closing lines give
// both totals and their ratio.
#include "base/accounts/account_store.h"
#include "tests/support/build_paths.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace censhuo::account_store;
using Clock = std::chrono::steady_clock;

constexpr int kAccounts = 100000;
constexpr int kRounds = 5;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Processor time of this thread: on a machine shared with other work the wall
// time says as much about the neighbours as about the code.
double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A home folder of the benchmark's own (the protection key is made there) and
// the names and passwords, prepared once.
struct World {
    QTemporaryDir root;
    std::filesystem::path store;
    std::vector<std::string> names;
    std::vector<std::string> passwords;

    World()
    {
        const std::filesystem::path r = root.path().toStdString();
        std::filesystem::create_directories(r / "home");
        setenv("HOME", (r / "home").c_str(), 1);
        store = r / "pddaccounts.pkl";
        names.reserve(kAccounts);
        passwords.reserve(kAccounts);
        for (int i = 0; i < kAccounts; ++i) {
            // Half Chinese, half ASCII names, as real shop lists mix them.
            names.push_back((i % 2 ? "店铺账号" : "shop_account_") + std::to_string(i));
            passwords.push_back("Pw!" + std::to_string(i * 7919 % 1000003) + "-secret");
        }
    }
};

World& world()
{
    static World w;
    return w;
}

struct Totals {
    double ours = 0;    // mean seconds per round: add + save + load
    double cpython = 0; // mean seconds per round: build + dump + load
    double ours_cpu = 0;
    double cpython_cpu = 0;
    bool same_bytes = false;
    std::string python;
};

Totals& totals()
{
    static Totals t;
    return t;
}

void BM_StoreAddSaveLoad(benchmark::State& state)
{
    World& w = world();
    double add = 0, save = 0, load = 0, cpu = 0, add_cpu = 0, save_cpu = 0, load_cpu = 0;
    for (auto _ : state) {
        // The strings exist before the round, as CPython's do; the store takes
        // them over (CPython's dict takes references) instead of copying them.
        state.PauseTiming();
        auto names = w.names;
        auto passwords = w.passwords;
        state.ResumeTiming();

        double c = thread_cpu_seconds();
        const double c0 = c;
        auto t = Clock::now();
        Accounts accounts;
        for (int i = 0; i < kAccounts; ++i)
            accounts.set(std::move(names[i]), std::move(passwords[i]));
        add += seconds_since(t);
        add_cpu += thread_cpu_seconds() - c;

        c = thread_cpu_seconds();
        t = Clock::now();
        save_accounts(w.store, accounts);
        save += seconds_since(t);
        save_cpu += thread_cpu_seconds() - c;

        c = thread_cpu_seconds();
        t = Clock::now();
        Accounts back = load_accounts(w.store);
        load += seconds_since(t);
        load_cpu += thread_cpu_seconds() - c;
        cpu += thread_cpu_seconds() - c0;

        const auto* last = back.password(w.names.back());
        if (back.size() != static_cast<std::size_t>(kAccounts) || !last || *last != w.passwords.back()) {
            state.SkipWithError("the store did not read back what was saved");
            return;
        }
        benchmark::DoNotOptimize(back);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["add_ms"] = add / n * 1e3;
    state.counters["save_ms"] = save / n * 1e3;
    state.counters["load_ms"] = load / n * 1e3;
    state.counters["cpu_ms"] = cpu / n * 1e3;
    state.counters["add_cpu_ms"] = add_cpu / n * 1e3;
    state.counters["save_cpu_ms"] = save_cpu / n * 1e3;
    state.counters["load_cpu_ms"] = load_cpu / n * 1e3;
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(w.store)) / 1e6;
    totals().ours = (add + save + load) / n;
    totals().ours_cpu = cpu / n;
}
BENCHMARK(BM_StoreAddSaveLoad)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

// Needs the store the benchmark above saved: it builds CPython's dict from it.
void BM_CPythonPickle(benchmark::State& state)
{
    World& w = world();
    if (!std::filesystem::exists(w.store)) {
        Accounts accounts;
        for (int i = 0; i < kAccounts; ++i)
            accounts.set(w.names[i], w.passwords[i]);
        save_accounts(w.store, accounts);
    }
    const auto rounds = static_cast<int>(state.max_iterations);
    QProcess python;
    python.setProcessChannelMode(QProcess::SeparateChannels);
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-I"), censhuo::testing::qbuild_path(PICKLE_REFERENCE_SCRIPT),
                  QString::fromStdString(w.store.string()), w.root.path(), QString::number(rounds)});
    if (!python.waitForFinished(600000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        state.SkipWithError(("python3 failed: " + python.readAllStandardError().toStdString()).c_str());
        return;
    }
    const auto report = nlohmann::json::parse(python.readAllStandardOutput().toStdString(), nullptr, false);
    if (!report.is_object() || report["build"].size() != static_cast<std::size_t>(rounds)) {
        state.SkipWithError("python3 gave no usable report");
        return;
    }
    double build = 0, dump = 0, load = 0, cpu = 0;
    int i = 0;
    for (auto _ : state) {
        const double b = report["build"][i], d = report["dump"][i], l = report["load"][i];
        state.SetIterationTime(b + d + l);
        build += b;
        dump += d;
        load += l;
        cpu += report["cpu"][i].get<double>();
        ++i;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["build_ms"] = build / n * 1e3;
    state.counters["dump_ms"] = dump / n * 1e3;
    state.counters["load_ms"] = load / n * 1e3;
    state.counters["cpu_ms"] = cpu / n * 1e3;
    state.counters["same_bytes"] = report.value("same_bytes", false) ? 1 : 0;
    totals().cpython = (build + dump + load) / n;
    totals().cpython_cpu = cpu / n;
    totals().same_bytes = report.value("same_bytes", false);
    totals().python = report.value("python", std::string());
}
BENCHMARK(BM_CPythonPickle)->Unit(benchmark::kMillisecond)->Iterations(kRounds)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Totals& t = totals();
    if (t.ours > 0 && t.cpython > 0) {
        std::printf("\n%d accounts, mean per round: store %.1f ms (add, save, load; passwords protected), "
                    "CPython %s pickle %.1f ms (build, dump, load)\n",
                    kAccounts, t.ours * 1e3, t.python.c_str(), t.cpython * 1e3);
        std::printf("ratio store / CPython: %.2f (%s); processor time %.1f ms / %.1f ms, ratio %.2f\n",
                    t.ours / t.cpython, t.ours < t.cpython ? "faster than CPython" : "slower than CPython",
                    t.ours_cpu * 1e3, t.cpython_cpu * 1e3, t.ours_cpu / t.cpython_cpu);
        std::printf("CPython wrote the same bytes as the store: %s\n", t.same_bytes ? "yes" : "no");
    }
    return 0;
}
