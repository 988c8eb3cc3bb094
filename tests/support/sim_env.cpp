/*
 * SetUp builds the shared fixture; TearDown destroys it, stopping the simulator and restoring the
 * environment.
 */
#include "tests/support/sim_env.h"

namespace censhuo::testing {

void SimEnv::SetUp()
{
    fixture_ = std::make_unique<SimFixture>(options_);
    ASSERT_TRUE(fixture_->valid());
}

void SimEnv::TearDown() { fixture_.reset(); }

} // namespace censhuo::testing
