#pragma once
// The simulated version endpoint for the whole test program: the back office with
// a data set of its own (version 1.1.0 published), reached by address, since the
// update check's HTTP client does not resolve *.localhost names.

#include "tests/support/sim_env.h"

#include <QString>

#include <cstdlib>
#include <filesystem>

class UpdateEnv : public censhuo::testing::SimEnv {
public:
    UpdateEnv() : SimEnv(options()) {}

    void SetUp() override
    {
        SimEnv::SetUp();
        use_simulator();
    }

    // update_origin as the program reaches the simulator: by address.
    static QString origin() { return QStringLiteral("http://127.0.0.1:%1").arg(simulator().port()); }
    static void use_simulator() { setenv("CENSHUO_UPDATE_ORIGIN", origin().toUtf8().constData(), 1); }

private:
    static Options options()
    {
        Options o = back_office();
        o.sim.data_folder = std::filesystem::path();
        o.sim.data["vorn"] = {{"version_reply", {{"version", "1.1.0"}}}};
        return o;
    }
};
