#include "sim/app/all_backends.h"

#ifdef CENSHUO_SIM_HAS_TESTSITE
#include "sim/testsite/testsite.h"
#endif

namespace censhuo::sim {

bool add_testsite(Simulator& simulator)
{
#ifdef CENSHUO_SIM_HAS_TESTSITE
    mount_testsite(simulator.route_server());
    simulator.allow_route_label(kTestsiteLabel);
    return true;
#else
    (void)simulator;
    return false;
#endif
}

std::unique_ptr<Simulator> make_full_simulator(SimOptions options)
{
    auto simulator = std::make_unique<Simulator>(std::move(options));
    add_built_backends(*simulator);
    add_testsite(*simulator);
    return simulator;
}

} // namespace censhuo::sim
