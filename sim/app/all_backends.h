#pragma once
// A simulator with everything the build holds: every back end library of sim/
// (censhuo_sim_<name>) and the browser facility's test site when it is built.

#include "sim/core/simulator.h"

#include <memory>

namespace censhuo::sim {

// Adds every back end to a simulator that has not started yet.
void add_built_backends(Simulator& simulator);

// Adds the test site (host labels "testsite" and "frame", its cross-origin frame)
// too.
void add_testsite(Simulator& simulator);

// A simulator with all of the above, not yet started.
std::unique_ptr<Simulator> make_full_simulator(SimOptions options = {});

} // namespace censhuo::sim
