/*
 * Holds one process-wide time factor and applies it to the waits. The environment supplies it on
 * first use, and set_time_scale can replace it later from any thread.
 */
#include "base/util/pause.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace censhuo {
namespace {
double scale_from_environment()
{
    const char* v = std::getenv("CENSHUO_TEST_TIME_SCALE");
    if (!v || !*v)
        return 1.0;
    try {
        // Text such as "0.05" gives that factor; zero, negative numbers and NaN fail the
        // comparison and give 1.0.
        double f = std::stod(v);
        return f > 0 ? f : 1.0;
    } catch (...) {
        return 1.0;
    }
}

std::atomic<double>& scale_value()
{
    static std::atomic<double> value{scale_from_environment()};
    return value;
}
} // namespace

double time_scale() { return scale_value().load(); }

void set_time_scale(double factor) { scale_value().store(factor > 0 ? factor : 1.0); }

double scaled(double seconds) { return seconds * time_scale(); }

void pause(double seconds)
{
    double s = scaled(seconds);
    if (s <= 0)
        return;
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

} // namespace censhuo
