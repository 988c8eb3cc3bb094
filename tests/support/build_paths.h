#pragma once
// Programs, folders and files that a test or benchmark names at compile time are
// given relative to its own program's folder (censhuo_build_paths in
// cmake/CenshuoTargets.cmake), so that no checkout's folder is in a compile command
// and a fresh checkout's build takes those objects from the compiler cache. These
// make them absolute at run time.
#include "base/platform/files.h"

#include <QString>

#include <filesystem>
#include <string>

namespace censhuo::testing {

inline std::string build_path(const char* relative)
{
    return (platform::executable_path().parent_path() / relative).lexically_normal().string();
}

inline QString qbuild_path(const char* relative) { return QString::fromStdString(build_path(relative)); }

} // namespace censhuo::testing
