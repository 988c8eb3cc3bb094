/*
 * Builds a test's surroundings in order: temporary folder, environment, simulator, then the
 * simulator's endpoint settings. Every environment change goes through set(), which records the
 * old value in saved_env_ for the destructor to undo. The static option makers only fill in what
 * the constructor later reads.
 */
#include "tests/support/sim_fixture.h"

#include "sim/app/all_backends.h"
#include "base/util/pause.h"
#include "sim/backoffice/backoffice.h"
#include "tests/support/processes.h"

#include <QDir>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace censhuo::testing {

SimFixture::Options SimFixture::with_data(std::vector<std::pair<std::string, nlohmann::json>> data)
{
    Options o;
    for (auto& [label, set] : data) {
        if (!set.is_null())
            o.sim.data[label] = std::move(set);
    }
    return o;
}

SimFixture::Options SimFixture::back_office()
{
    Options o;
    o.sim.data["vorn"] = {{"accounts", {{{"username", kVornAccount}, {"password", kVornPassword}}}}};
    o.add_backends = [](sim::Simulator& s) { s.add_backend(sim::make_backoffice_backend()); };
    return o;
}

SimFixture::SimFixture(Options options) : root_(QDir::tempPath() + QStringLiteral("/censhuo_test_XXXXXX"))
{
    // Thrown before any variable is changed, because the destructor does not run after a throwing
    // constructor.
    if (!root_.isValid())
        throw std::runtime_error("no temporary folder for the test: " + root_.errorString().toStdString());
    std::filesystem::create_directories(home());
    set("HOME", home().string());
    set("TMPDIR", tmp().string());
    if (options.time_scale) {
        // For child processes, and for this one, which read the scale only once.
        set("CENSHUO_TEST_TIME_SCALE", *options.time_scale);
        old_scale_ = time_scale();
        set_time_scale(std::stod(*options.time_scale));
    }
    if (options.china_time) {
        set("TZ", kChinaTz);
        tzset();
    }
    if (options.add_backends) {
        sim = std::make_unique<sim::Simulator>(options.sim);
        options.add_backends(*sim);
    } else {
        sim = sim::make_full_simulator(options.sim);
    }
    sim->start();
    // The settings depend on the simulator's port, so they follow start().
    for (const auto& [name, value] : sim::endpoint_settings(sim->port()))
        set(name.c_str(), value);
}

SimFixture::~SimFixture()
{
    // root_ deletes its folder after this body, so the processes using it are killed first.
    if (root_.isValid())
        kill_processes_under(tmp());
    if (sim)
        sim->stop();
    // Put back in the reverse order, so a name set twice ends as it was first.
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    // The C library keeps the zone it last read, so TZ must be restored before this call.
    tzset();
    if (old_scale_)
        set_time_scale(*old_scale_);
}

void SimFixture::set(const char* name, const std::string& value)
{
    // Copied before setenv, which may invalidate this pointer. Setting an unset name to A and then
    // B saves nothing, then A; undoing in reverse restores A, then unsets the name.
    const char* old = std::getenv(name);
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
}

void SimFixture::set_switch(const std::string& label, const std::string& name, const nlohmann::json& value)
{
    sim->context().set_switch(label, name, value);
}

void SimFixture::reset_between_cases()
{
    kill_processes_under(tmp());
    sim->reset();
}

} // namespace censhuo::testing
