#pragma once
// The simulator fixture for a whole test program: one SimFixture from the
// program's start to its end. A test program registers it once, for example
//
//   static auto* const env = ::testing::AddGlobalTestEnvironment(
//       new censhuo::testing::SimEnv(censhuo::testing::SimEnv::back_office()));

#include "tests/support/sim_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace censhuo::testing {

class SimEnv : public ::testing::Environment {
public:
    using Options = SimFixture::Options;
    explicit SimEnv(Options options) : options_(std::move(options)) {}

    // The simulated back office alone, with one account (kVornAccount / kVornPassword).
    static Options back_office() { return SimFixture::back_office(); }

    void SetUp() override;
    void TearDown() override;

    static sim::Simulator& simulator() { return *fixture_->sim; }
    static SimFixture& fixture() { return *fixture_; }

private:
    Options options_;
    static inline std::unique_ptr<SimFixture> fixture_;
};

} // namespace censhuo::testing
