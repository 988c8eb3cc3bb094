/*
 * Points HOME and TMPDIR at two temporary folders and restores the saved values on destruction.
 */
#include "tests/support/test_folders.h"

#include <cstdlib>

namespace censhuo::testing {

namespace {
std::optional<std::string> env(const char* name)
{
    if (const char* v = std::getenv(name))
        return std::string(v);
    return std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value)
{
    // A variable that was unset is removed again, not left as an empty string.
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}
} // namespace

TestFolders::TestFolders() : old_home_(env("HOME")), old_tmp_(env("TMPDIR"))
{
    // Without both folders the environment stays as it was.
    if (!valid())
        return;
    setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
    setenv("TMPDIR", tmp_.path().toLocal8Bit().constData(), 1);
}

TestFolders::~TestFolders()
{
    restore("HOME", old_home_);
    restore("TMPDIR", old_tmp_);
}

} // namespace censhuo::testing
