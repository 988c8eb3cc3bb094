#pragma once
// A simulated back office on a free loopback port, its endpoint settings in the
// environment, and a home and temporary folder of the tests' own (the headless
// browser's profile lives in the temporary folder).

#include "sim/backoffice/backoffice.h"
#include "sim/core/simulator.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

inline const char* kVornAccount = "demo";
inline const char* kVornPassword = "demo123";

class LoginEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid() && tmp_.isValid());
        setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        setenv("TMPDIR", tmp_.path().toLocal8Bit().constData(), 1);
        // The dialog's fixed waits (2 s, 0.5 s, 0.5 s, 3 s) shortened.
        setenv("CENSHUO_TEST_TIME_SCALE", "0.25", 1);
        censhuo::sim::SimOptions options;
        options.data["vorn"] = {{"accounts", {{{"username", kVornAccount}, {"password", kVornPassword}}}}};
        sim = std::make_unique<censhuo::sim::Simulator>(options);
        sim->add_backend(censhuo::sim::make_backoffice_backend());
        sim->start();
        for (const auto& [name, value] : censhuo::sim::endpoint_settings(sim->port()))
            setenv(name.c_str(), value.c_str(), 1);
    }
    void TearDown() override
    {
        if (sim)
            sim->stop();
    }
    static inline std::unique_ptr<censhuo::sim::Simulator> sim;

private:
    QTemporaryDir home_;
    QTemporaryDir tmp_;
};
