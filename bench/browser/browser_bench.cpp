// Figures of the browser facility: a script round trip, typing a long text,
// capturing many responses. One headless Chromium and the test site on loopback.

#include "base/browser/browser_page.h"
#include "sim/testsite/testsite.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace censhuo;

namespace {

// The server, its thread and the browser that the benchmarks here share. Setting up goes from
// server to browser and tearing down the other way round, so the pages never lose their server
// while the browser runs.
struct Rig {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::shared_ptr<BrowserPage> page;

    Rig()
    {
        sim::mount_testsite(server);
        // A browser keeps idle connections open, each holding a server thread until its
        // keep-alive ends: enough threads that new requests never queue behind them.
        server.new_task_queue = [] { return new httplib::ThreadPool(64); };
        // Binding before the thread starts makes the port known to url() at once;
        // listen_after_bind blocks until the server stops, hence a thread of its own.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        LaunchOptions options;
        options.auto_port = true;
        options.headless = true;
        page = BrowserPage::launch(options);
    }
    ~Rig()
    {
        // An exception must not leave the destructor, and the server must still be stopped:
        // destroying a thread that was not joined ends the process.
        try {
            page->quit();
        } catch (...) {
        }
        server.stop();
        thread.join();
    }
    std::string url(const std::string& path) const
    {
        // Chromium resolves names under localhost to loopback itself, so this host name needs no
        // DNS entry.
        return "http://testsite.localhost:" + std::to_string(port) + path;
    }
};

// Built on first use, so the first benchmark to run pays for the browser's start outside its timed
// loop. Returning the pointer itself by reference lets main destroy the rig before static
// destruction.
std::unique_ptr<Rig>& rig()
{
    static std::unique_ptr<Rig> r;
    if (!r)
        r = std::make_unique<Rig>();
    return r;
}

// Takes a copy because it sorts. With an even count it gives the upper of the two middle values:
// for 500 samples, the one at index 250.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ScriptRoundTrip(benchmark::State& state)
{
    auto& page = rig()->page;
    page->get(rig()->url("/fetch"));
    std::vector<double> samples;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(page->run_js("1 + 1"));
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    state.counters["median_ms"] = median(samples);
}
BENCHMARK(BM_ScriptRoundTrip)->Iterations(500)->Unit(benchmark::kMillisecond);

void BM_TypeFiveThousandLines(benchmark::State& state)
{
    auto& page = rig()->page;
    page->get(rig()->url("/textarea"));
    std::string text;
    for (int i = 1; i <= 5000; ++i)
        text += "YT" + std::to_string(i) + ";;A" + std::to_string(i) + ";;不想要了;;None;;示例店\n";
    // Looked up once, outside the timing; the rounds stay on the same page, so the element remains
    // usable. Each round clears it first, otherwise the text would grow by 5,000 lines a round.
    Element ta = page->find(by_id("ta"));
    for (auto _ : state) {
        ta.clear();
        ta.input(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TypeFiveThousandLines)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_CaptureHundredResponses(benchmark::State& state)
{
    auto& page = rig()->page;
    page->get(rig()->url("/fetch"));
    for (auto _ : state) {
        // Listening starts before the requests, or early responses could be missed. The script
        // ends in a plain true rather than a promise, so run_js need not wait for the fetches and
        // the loop below does the waiting.
        page->listen_start("/api/json");
        page->run_js("for (let i = 0; i < 100; i++) fetch('/api/json?n=' + i).then(r => r.text()); true");
        int got = 0;
        // A wait that yields nothing ends the count early, and the check after the loop then marks
        // the benchmark as failed.
        while (got < 100 && page->listen_wait(10))
            ++got;
        if (got != 100)
            state.SkipWithError("responses missing");
    }
    page->listen_stop();
}
BENCHMARK(BM_CaptureHundredResponses)->Iterations(5)->Unit(benchmark::kMillisecond);

// How long a page stays blocked by an alert before the facility closes it, as
// the page itself measures it (the time alert() took to return).
void BM_AlertOpenTime(benchmark::State& state)
{
    auto& page = rig()->page;
    page->get(rig()->url("/fetch"));
    std::vector<double> samples;
    for (auto _ : state) {
        const auto ms = page->run_js("(function(){ const t = performance.now(); alert('bench'); "
                                     "return performance.now() - t; })()");
        // A round whose script gave no number is recorded as -1, a value no real duration can
        // have.
        samples.push_back(ms.is_number() ? ms.get<double>() : -1);
    }
    state.counters["median_ms"] = median(samples);
    state.counters["max_ms"] = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}
BENCHMARK(BM_AlertOpenTime)->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rig().reset(); // quits the browser
    return 0;
}
