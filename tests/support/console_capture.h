#pragma once
// Captures the process's progress lines (std::cout, as the console helpers write
// it) for the lifetime of the object.

#include "common/console.h"

#include <sstream>
#include <string>
#include <vector>

namespace censhuo::testing {

class ConsoleCapture {
public:
    ConsoleCapture() { old_ = censhuo::replace_stdout_buffer(out_.rdbuf()); }
    ~ConsoleCapture() { censhuo::replace_stdout_buffer(old_); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string text() const { return out_.str(); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    bool contains(const std::string& part) const { return out_.str().find(part) != std::string::npos; }
    void clear() { out_.str({}); }

private:
    std::ostringstream out_;
    std::streambuf* old_ = nullptr;
};

} // namespace censhuo::testing
