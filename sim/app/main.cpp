// censhuo_sim [--port N] [--data FOLDER]
// Serves the simulated back ends on 127.0.0.1. Once listening it prints one
// NAME=VALUE line per endpoint setting (ready to be exported), then serves
// until SIGINT or SIGTERM.

#include "sim/app/all_backends.h"

#include "base/util/paths.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Written by the signal handler and polled by the main thread.
std::atomic<bool> g_stop{false};

// The handler only stores the flag, since little else may be done inside a signal; the shutdown
// itself runs on the main thread.
extern "C" void on_signal(int)
{
    g_stop = true;
}

int usage(int code)
{
    (code == 0 ? std::cout : std::cerr) << "usage: censhuo_sim [--port N] [--data FOLDER]\n";
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    censhuo::sim::SimOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return usage(0);
        // An option given as the last argument has no value, fails this test and ends below as an
        // unknown argument with exit code 2.
        if ((arg == "--port" || arg == "--data") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--data") {
                options.data_folder = std::filesystem::u8path(value);
                continue;
            }
            char* end = nullptr;
            long port = std::strtol(value.c_str(), &end, 10);
            // The number must fill the whole value, so an empty text or "80x" is refused. An
            // overflowing one is cut by strtol to the limits of long; where long is wider than 16
            // bits, the range check refuses that too.
            if (end == value.c_str() || *end != '\0' || port < 0 || port > 65535) {
                std::cerr << "censhuo_sim: bad port: " << value << "\n";
                return 2;
            }
            options.port = static_cast<int>(port);
            continue;
        }
        std::cerr << "censhuo_sim: unknown argument: " << arg << "\n";
        return usage(2);
    }

    std::unique_ptr<censhuo::sim::Simulator> simulator;
    try {
        if (!options.data_folder && censhuo::sim::default_data_folder().empty())
            std::cerr << "censhuo_sim: default data set not found beside the executable; serving empty data sets\n";
        simulator = censhuo::sim::make_full_simulator(options);
        simulator->start();
    } catch (const std::exception& e) {
        std::cerr << "censhuo_sim: " << e.what() << "\n";
        return 1;
    }

    // The handlers are in place before the settings are printed, so a script may send its signal
    // as soon as it has read them.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    for (const auto& [name, value] : censhuo::sim::endpoint_settings(simulator->port()))
        std::cout << name << "=" << value << "\n";
    // The webhook receiver's address for the schedule window ("采集结果通知").
    std::cout << "CENSHUO_SIM_WEBHOOK=http://127.0.0.1:" << simulator->port() << "/webhook/robot\n";
    // The endl flushes all the lines, which a reader on a pipe would otherwise wait for while the
    // process keeps running.
    std::cout << "CENSHUO_SIM_CONTROL=http://127.0.0.1:" << simulator->port() << "/__sim" << std::endl;

    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    simulator->stop();
    return 0;
}
