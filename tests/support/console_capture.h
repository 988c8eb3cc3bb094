#pragma once
// The one console capture of the tests. ConsoleCapture takes the process's
// progress lines (std::cout, as the console helpers write it) or its error lines
// (std::cerr: failures, traces) for the lifetime of the object, or until
// restore(); readable from another thread while a run goes on writing.
// DescriptorCapture takes file descriptors 1 and 2 themselves, whichever thread
// or child process writes (a browser inherits both at launch), for the scans that
// must see every byte.

#include "base/util/console.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace censhuo::testing {

class ConsoleCapture {
public:
    enum class Stream { out, err };
    explicit ConsoleCapture(Stream stream = Stream::out) : stream_(stream)
    {
        old_ = stream_ == Stream::out ? censhuo::replace_stdout_buffer(&buffer_) : std::cerr.rdbuf(&buffer_);
    }
    ~ConsoleCapture() { restore(); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Puts the previous buffer back; what was captured stays readable.
    void restore()
    {
        if (!old_)
            return;
        if (stream_ == Stream::out)
            censhuo::replace_stdout_buffer(old_);
        else
            std::cerr.rdbuf(old_);
        old_ = nullptr;
    }
    // Everything captured, the previous buffer back in place.
    std::string take()
    {
        restore();
        return text();
    }

    std::string text() const { return buffer_.text(); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    // Lines equal to `line`; lines that begin with `prefix`.
    int count(const std::string& line) const
    {
        int n = 0;
        for (const auto& l : lines())
            n += l == line;
        return n;
    }
    int count_starting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : lines())
            n += l.starts_with(prefix);
        return n;
    }
    // Position of the first line equal to `line` at or after `from`; -1 when none.
    long index_of(const std::string& line, long from = 0) const
    {
        const auto l = lines();
        for (long i = from; i < static_cast<long>(l.size()); ++i)
            if (l[i] == line)
                return i;
        return -1;
    }
    void clear() { buffer_.clear(); }

private:
    // Writers and readers may be on different threads.
    class Buffer : public std::streambuf {
    public:
        std::string text() const
        {
            std::lock_guard lock(mutex_);
            return text_;
        }
        void clear()
        {
            std::lock_guard lock(mutex_);
            text_.clear();
        }

    protected:
        int_type overflow(int_type c) override
        {
            if (c != traits_type::eof()) {
                std::lock_guard lock(mutex_);
                text_.push_back(static_cast<char>(c));
            }
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override
        {
            std::lock_guard lock(mutex_);
            text_.append(s, static_cast<std::size_t>(n));
            return n;
        }

    private:
        mutable std::mutex mutex_;
        std::string text_;
    };

    Stream stream_;
    Buffer buffer_;
    std::streambuf* old_ = nullptr;
};

// File descriptors 1 and 2 into two files in `folder` while it is active.
class DescriptorCapture {
public:
    explicit DescriptorCapture(const std::filesystem::path& folder);
    ~DescriptorCapture() { restore(); }
    DescriptorCapture(const DescriptorCapture&) = delete;
    DescriptorCapture& operator=(const DescriptorCapture&) = delete;

    // The descriptors back as they were; what was captured stays readable.
    void restore();
    std::string out() const { return read(out_); }
    std::string err() const { return read(err_); }

private:
    static std::string read(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path out_, err_;
    int saved_out_ = -1, saved_err_ = -1;
};

} // namespace censhuo::testing
