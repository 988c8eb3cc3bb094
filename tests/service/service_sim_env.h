#pragma once
// A simulated back office on a free loopback port, with its endpoint settings in
// the environment, plus a home and a temporary folder of the test's own (the
// shared browser's profile folder lives in the temporary folder).

#include "sim/backoffice/backoffice.h"
#include "sim/core/simulator.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

inline const char* kVornAccount = "demo";
inline const char* kVornPassword = "demo123";

class ServiceSimEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid() && tmp_.isValid());
        setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        setenv("TMPDIR", tmp_.path().toLocal8Bit().constData(), 1);
        // A data set of our own: one back-office account, nothing else switched on.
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
    static std::filesystem::path tmp_dir() { return std::filesystem::path(std::getenv("TMPDIR")); }

    static inline std::unique_ptr<censhuo::sim::Simulator> sim;

private:
    QTemporaryDir home_;
    QTemporaryDir tmp_;
};

