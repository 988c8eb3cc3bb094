#pragma once
// The one simulator fixture of the tests: a simulator on a free loopback port
// with the back ends a test needs (every one unless told), its endpoint settings
// in the environment, and a temporary folder of its own that is TMPDIR, with the
// home (HOME) inside it, so every browser a test starts (the shop profiles of the
// per-user folder, temporary profiles, the service browser) names a folder under
// tmp(). It lives for one test (a local or a member) or for a whole program
// (SimEnv holds one). When it goes, whatever still runs in its folder is killed,
// the simulator stops and the environment it changed is put back.

#include "sim/core/simulator.h"

#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace censhuo::testing {

// The simulated back office's account of the tests that log in there.
inline const char* kVornAccount = "demo";
inline const char* kVornPassword = "demo123";

// The time zone of the tests that read local times: China time, no summer time.
inline constexpr const char* kChinaTz = "CST-8";

class SimFixture {
public:
    struct Options {
        // Data sets and switches by back-end label.
        sim::SimOptions sim;
        // Adds the back ends before the start; every back end when not set.
        std::function<void(sim::Simulator&)> add_backends;
        // The test time scale while the fixture lives (CENSHUO_TEST_TIME_SCALE
        // for child processes and this process's own scale), when set.
        std::optional<std::string> time_scale;
        // TZ set to China time while the fixture lives.
        bool china_time = false;
    };

    // Every back end, the given data sets by label (a null one keeps the default).
    static Options with_data(std::vector<std::pair<std::string, nlohmann::json>> data = {});
    // The simulated back office alone, with one account (kVornAccount / kVornPassword).
    static Options back_office();

    explicit SimFixture(Options options = with_data());
    ~SimFixture();
    SimFixture(const SimFixture&) = delete;
    SimFixture& operator=(const SimFixture&) = delete;

    bool valid() const { return root_.isValid() && sim != nullptr; }
    // TMPDIR; the home and every browser profile of the test lie under it.
    std::filesystem::path tmp() const { return root_.path().toStdString(); }
    std::filesystem::path home() const { return tmp() / "home"; }

    void set_switch(const std::string& label, const std::string& name, const nlohmann::json& value);
    // Between two cases that share the fixture: the browsers left in its folder
    // are killed and the simulator's data, switches, sessions and recordings go
    // back to their start.
    void reset_between_cases();

    std::unique_ptr<sim::Simulator> sim;

private:
    void set(const char* name, const std::string& value);

    QTemporaryDir root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    std::optional<double> old_scale_;
};

} // namespace censhuo::testing
