#pragma once
// The collection worker's tee: installed as std::cout's buffer for one run, it
// writes everything through to the standard output that was there before and
// hands every complete, non-blank line to a log function (the window's log pane).

#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace censhuo::platform_windows {

class TeeLogger : public std::streambuf {
public:
    using LogFunc = std::function<void(const std::string&)>;

    // original: the standard output installed when the tee is made; null when the
    // process had none.
    TeeLogger(LogFunc log_func, std::streambuf* original);

    // Writes the text through, then passes every complete line that is not blank
    // to the log function; the text after the last line break waits in the buffer.
    void write(std::string_view text);

    // Passes a non-blank partial line, trimmed, to the log function and flushes
    // the original output.
    void flush();

    std::string buffer() const;
    std::streambuf* original_stdout() const { return original_stdout_; }

protected:
    // std::ostream plumbing: every write goes straight to write(). A stream flush
    // (std::flush, std::endl, console_line) flushes only the original output: the
    // partial line stays buffered until flush() is called at the end of the run.
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    LogFunc log_func_;
    std::streambuf* original_stdout_;
    std::string buffer_;
    mutable std::recursive_mutex mutex_;
};

// Blank: empty or only white space (Unicode white space included).
bool is_blank(std::string_view utf8);
// The text without surrounding (Unicode) white space.
std::string strip(std::string_view utf8);

// A stream buffer that discards everything (the output restored after a run in
// a process that had no standard output).
std::streambuf* discarding_buffer();

} // namespace censhuo::platform_windows
