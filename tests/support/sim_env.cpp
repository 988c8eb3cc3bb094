#include "tests/support/sim_env.h"

#include "sim/backoffice/backoffice.h"

#include <cstdlib>

namespace censhuo::testing {

SimEnv::Options SimEnv::back_office()
{
    Options o;
    o.sim.data["vorn"] = {{"accounts", {{{"username", kVornAccount}, {"password", kVornPassword}}}}};
    o.add_backends = [](sim::Simulator& s) { s.add_backend(sim::make_backoffice_backend()); };
    return o;
}

void SimEnv::SetUp()
{
    folders_ = std::make_unique<TestFolders>();
    ASSERT_TRUE(folders_->valid());
    if (options_.time_scale)
        setenv("CENSHUO_TEST_TIME_SCALE", options_.time_scale->c_str(), 1);
    sim_ = std::make_unique<sim::Simulator>(options_.sim);
    if (options_.add_backends)
        options_.add_backends(*sim_);
    sim_->start();
    for (const auto& [name, value] : sim::endpoint_settings(sim_->port()))
        setenv(name.c_str(), value.c_str(), 1);
}

void SimEnv::TearDown()
{
    if (sim_)
        sim_->stop();
    sim_.reset();
    folders_.reset();
}

} // namespace censhuo::testing
