#pragma once
// Shared pieces of the platform tests: a scratch folder, the helper program and
// reading environment settings back.

#include "base/platform/files.h"
#include "base/platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#include <unistd.h>
#endif

namespace censhuo::platform::test {

namespace fs = std::filesystem;

inline fs::path u8(std::string_view text) { return path_from_utf8(text); }

// A fresh folder with a Chinese name under the system's temporary folder, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder()
    {
        static std::atomic<int> counter{0};
#if defined(_WIN32)
        const auto pid = static_cast<long long>(GetCurrentProcessId());
#else
        const auto pid = static_cast<long long>(::getpid());
#endif
        path_ = fs::temp_directory_path() /
                u8("平台测试_" + std::to_string(pid) + "_" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view utf8_name) const { return path_ / u8(utf8_name); }

private:
    fs::path path_;
};

inline std::string exe_suffix()
{
#if defined(_WIN32)
    return ".exe";
#else
    return "";
#endif
}

// The helper program, built beside the test program.
inline std::string helper_path() { return path_text(executable_dir() / ("platform_test_helper" + exe_suffix())); }

inline std::vector<std::string> helper_argv(std::vector<std::string> rest)
{
    rest.insert(rest.begin(), helper_path());
    return rest;
}

// Polls until the condition holds or the deadline passes (a deadline, not a pause:
// it returns as soon as the condition holds).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A fixed wait scaled by CENSHUO_TEST_TIME_SCALE, as every test pause is.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds wait)
{
    const auto factor = environment_variable("CENSHUO_TEST_TIME_SCALE");
    double f = 1.0;
    if (factor) {
        try {
            f = std::stod(*factor);
        } catch (...) {
        }
    }
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(wait.count()) * (f > 0 ? f : 1.0)));
}

// Sets (or with nothing, removes) an environment variable for the test's life.
class ScopedVariable {
public:
    ScopedVariable(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), old_(environment_variable(name_))
    {
        set(value);
    }
    ~ScopedVariable() { set(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
#if defined(_WIN32)
        const std::wstring name = u8(name_).wstring();
        if (value)
            SetEnvironmentVariableW(name.c_str(), u8(*value).wstring().c_str());
        else
            SetEnvironmentVariableW(name.c_str(), nullptr);
#else
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

#if defined(_WIN32)
// The system's text for an error code, asked for here independently of the layer.
inline std::string system_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = buffer ? buffer : L"";
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return path_text(fs::path(text));
}
#endif

} // namespace censhuo::platform::test
