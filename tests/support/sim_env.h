#pragma once
// One simulator for a whole test program: the back ends it needs on a free
// loopback port, their endpoint settings in the environment, and a home and a
// temporary folder of the program's own (browser profiles land there). A test
// program registers it once, for example
//
//   static auto* const env = ::testing::AddGlobalTestEnvironment(
//       new censhuo::testing::SimEnv(censhuo::testing::SimEnv::back_office()));

#include "sim/core/simulator.h"
#include "tests/support/test_folders.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace censhuo::testing {

inline const char* kVornAccount = "demo";
inline const char* kVornPassword = "demo123";

class SimEnv : public ::testing::Environment {
public:
    struct Options {
        sim::SimOptions sim;
        // Adds the back ends to the simulator before it starts.
        std::function<void(sim::Simulator&)> add_backends;
        // CENSHUO_TEST_TIME_SCALE for the program, when set.
        std::optional<std::string> time_scale;
    };
    explicit SimEnv(Options options) : options_(std::move(options)) {}

    // The simulated back office alone, with one account (kVornAccount / kVornPassword).
    static Options back_office();

    void SetUp() override;
    void TearDown() override;

    static sim::Simulator& simulator() { return *sim_; }
    static const TestFolders& folders() { return *folders_; }

private:
    Options options_;
    static inline std::unique_ptr<sim::Simulator> sim_;
    static inline std::unique_ptr<TestFolders> folders_;
};

} // namespace censhuo::testing
