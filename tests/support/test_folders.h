#pragma once
// A home folder and a temporary folder of the test's own, set as HOME and TMPDIR
// while the object lives (the per-user folder, stores and browser profiles then
// land there), and the old values put back afterwards.

#include <QTemporaryDir>

#include <filesystem>
#include <optional>
#include <string>

namespace censhuo::testing {

class TestFolders {
public:
    TestFolders();
    ~TestFolders();
    TestFolders(const TestFolders&) = delete;
    TestFolders& operator=(const TestFolders&) = delete;

    bool valid() const { return home_.isValid() && tmp_.isValid(); }
    std::filesystem::path home() const { return home_.path().toStdString(); }
    std::filesystem::path tmp() const { return tmp_.path().toStdString(); }

private:
    QTemporaryDir home_;
    QTemporaryDir tmp_;
    std::optional<std::string> old_home_;
    std::optional<std::string> old_tmp_;
};

} // namespace censhuo::testing
