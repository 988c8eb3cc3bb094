#pragma once
// A simulated version endpoint on a free loopback port for the whole test program,
// and a home folder of its own.

#include "sim/backoffice/backoffice.h"
#include "sim/core/simulator.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

class UpdateEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        censhuo::sim::SimOptions options;
        options.data_folder = std::filesystem::path();
        options.data["vorn"] = {{"version_reply", {{"version", "1.1.0"}}}};
        sim = std::make_unique<censhuo::sim::Simulator>(options);
        sim->add_backend(censhuo::sim::make_backoffice_backend());
        sim->start();
        use_simulator();
    }
    void TearDown() override { sim.reset(); }

    // update_origin as the program reaches the simulator: by address.
    static QString origin() { return QStringLiteral("http://127.0.0.1:%1").arg(sim->port()); }
    static void use_simulator() { setenv("CENSHUO_UPDATE_ORIGIN", origin().toUtf8().constData(), 1); }

    static inline std::unique_ptr<censhuo::sim::Simulator> sim;

private:
    QTemporaryDir home_;
};
