#pragma once
// Gives a test its own home folder (HOME), so per-user files never touch the real one.

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class TempHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        const char* old = std::getenv("HOME");
        old_home_ = old ? old : "";
        setenv("HOME", dir_.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override { setenv("HOME", old_home_.c_str(), 1); }

    std::filesystem::path home() const { return std::filesystem::path(dir_.path().toStdString()); }

private:
    QTemporaryDir dir_;
    std::string old_home_;
};
