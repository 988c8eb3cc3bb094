// Uploading 5,000 records through the back office's batch import: from opening
// the import page to reading the result, on a browser that is already logged in.
//
// Argument: the wait scale in thousandths. 10 shows the work itself (the fixed
// waits shrunk to 1 %); 1000 is the operator's real duration, fixed waits included.
#include "base/backoffice/vornlogin02.h"
#include "base/modules/module_registry.h"
#include "base/backoffice/dataup.h"
#include "base/backoffice/vornlogin02.h"
#include "sim/app/all_backends.h"
#include "sim/core/simulator.h"

#include "base/util/pause.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

using namespace censhuo;

const std::string kUser = "bench_user";
const std::string kPassword = "bench-pw";
constexpr int kRecords = 5000;

struct World {
    QTemporaryDir root;
    std::unique_ptr<sim::Simulator> simulator;
    std::shared_ptr<BrowserPage> page;

    World()
    {
        const std::string r = root.path().toStdString();
        std::filesystem::create_directories(r + "/home");
        std::filesystem::create_directories(r + "/tmp");
        setenv("HOME", (r + "/home").c_str(), 1);
        setenv("TMPDIR", (r + "/tmp").c_str(), 1);
        sim::SimOptions options;
        options.data["vorn"] = {{"accounts", {{{"username", kUser}, {"password", kPassword}}}}};
        simulator = sim::make_full_simulator(options);
        simulator->start();
        for (const auto& [name, value] : sim::endpoint_settings(simulator->port()))
            setenv(name.c_str(), value.c_str(), 1);

        // The login tells a refusal by the URL after a fixed wait: keep it long
        // enough for a cold browser; it is not part of what is measured.
        set_time_scale(0.5);
        auto login = vornlogin02::cli_login(kUser, kPassword);
        if (login.first)
            page = login.second;

        auto& s = dataup::state();
        s.shopname = "示例店";
        for (int i = 0; i < kRecords; ++i) {
            const std::string n = std::to_string(i);
            s.dingno.push_back(Value{"2405" + n});
            s.tuitime.push_back(Value{std::string("2024-05-01 10:00:00")});
            s.kuaidino.push_back(Value{"YT88" + n});
            s.tuireason.push_back(Value{std::string("七天无理由退货")});
        }
    }
    ~World()
    {
        vornlogin02::close_browser();
        simulator.reset();
    }
};

World& world()
{
    static World w;
    return w;
}

void BM_Upload5000Records(benchmark::State& state)
{
    World& w = world();
    if (!w.page) {
        state.SkipWithError("login to the simulated back office failed");
        return;
    }
    set_time_scale(static_cast<double>(state.range(0)) / 1000.0);
    std::ostringstream sink; // progress lines are not what is measured
    auto* old = std::cout.rdbuf(sink.rdbuf());
    bool all_ok = true;
    for (auto _ : state) {
        const bool ok = dataup::detail::upload_on_page(*w.page);
        all_ok = all_ok && ok;
        sink.str("");
    }
    std::cout.rdbuf(old);
    if (!all_ok)
        state.SkipWithError("an upload did not report 5000 successes");
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Upload5000Records)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Upload5000Records)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The uploader reaches the service browser by name.
    censhuo::ModuleRegistry::instance().add_builtin(censhuo::module_names::vornlogin02,
                                                    &censhuo::modules::register_vornlogin02);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
