// Resident memory of the desktop program after start, beside a bare Qt Widgets
// window, all started the same way: on the platform named by CENSHUO_BENCH_QPA
// ("offscreen" unless set; "xcb" under xvfb-run), with a home of their own, the
// endpoints of a simulated back office (so the start-up update check runs against a
// plain http origin), and VmRSS read after the same pause: 6 s scaled by
// CENSHUO_TEST_TIME_SCALE, or CENSHUO_BENCH_SETTLE_SECONDS. The yardstick is a bare
// window of the main window's size showing its texts (the same pixels and glyphs);
// a minimal bare window is printed beside it. Prints the figures, the ratio to the
// yardstick (the aim is at most 1.15) and whether TLS (libssl, libcrypto) is mapped.
#include "sim/backoffice/backoffice.h"
#include "sim/core/simulator.h"

#include "base/util/pause.h"
#include "tests/support/build_paths.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace censhuo;

double settle_seconds()
{
    if (const char* s = std::getenv("CENSHUO_BENCH_SETTLE_SECONDS"); s && *s)
        return std::stod(s);
    return scaled(6.0);
}

// kB from /proc/<pid>/status, or -1 when the process is gone.
long long vm_rss_kb(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            long long kb = -1;
            fields >> kb;
            return kb;
        }
    }
    return -1;
}

bool maps_library(qint64 pid, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(in, line))
        if (line.find("/" + name) != std::string::npos)
            return true;
    return false;
}

struct Measured {
    long long rss_kb = -1;
    bool tls = false;
};

// Starts the program, waits the settle time, reads its memory and ends it.
Measured measure(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                 double seconds)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        throw std::runtime_error("cannot start " + program.toStdString());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Measured m;
    m.rss_kb = vm_rss_kb(process.processId());
    m.tls = maps_library(process.processId(), "libssl.so") || maps_library(process.processId(), "libcrypto.so");
    const bool ran = process.state() == QProcess::Running;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (!ran || m.rss_kb <= 0)
        throw std::runtime_error(program.toStdString() + " ended before its memory was read");
    return m;
}

void BM_StartupMemory(benchmark::State& state)
{
    QTemporaryDir root;
    // The version the program has: the start-up check finds nothing newer and shows nothing.
    sim::SimOptions options;
    options.data_folder = std::filesystem::path();
    options.data["vorn"] = {{"version_reply", {{"version", CENSHUO_VERSION}}}};
    sim::Simulator simulator(options);
    simulator.add_backend(sim::make_backoffice_backend());
    simulator.start();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const char* qpa = std::getenv("CENSHUO_BENCH_QPA");
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromUtf8(qpa && *qpa ? qpa : "offscreen"));
    environment.insert(QStringLiteral("HOME"), root.path());
    for (const auto& [name, value] : sim::endpoint_settings(simulator.port()))
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    const double seconds = settle_seconds();

    Measured program;
    Measured bare;
    Measured minimal;
    const QString bare_exe = censhuo::testing::qbuild_path(BARE_QT_WINDOW_EXE);
    for (auto _ : state) {
        try {
            program = measure(censhuo::testing::qbuild_path(CENSHUO_EXE), {}, environment, seconds);
            bare = measure(bare_exe, {}, environment, seconds);
            minimal = measure(bare_exe, {QStringLiteral("--minimal")}, environment, seconds);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const auto ratio_to = [&](const Measured& yardstick) {
        return static_cast<double>(program.rss_kb) / static_cast<double>(yardstick.rss_kb);
    };
    state.counters["censhuo_kB"] = static_cast<double>(program.rss_kb);
    state.counters["bare_qt_kB"] = static_cast<double>(bare.rss_kb);
    state.counters["minimal_qt_kB"] = static_cast<double>(minimal.rss_kb);
    state.counters["ratio"] = ratio_to(bare);
    state.counters["censhuo_tls"] = program.tls ? 1 : 0;
    std::cout << "censhuo VmRSS " << program.rss_kb << " kB, bare Qt window (same size and texts) " << bare.rss_kb
              << " kB, ratio " << ratio_to(bare) << " (aim <= 1.15); minimal bare window " << minimal.rss_kb
              << " kB, ratio " << ratio_to(minimal) << "; after " << seconds << " s; TLS mapped in censhuo: "
              << (program.tls ? "yes" : "no") << std::endl;
}
BENCHMARK(BM_StartupMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
