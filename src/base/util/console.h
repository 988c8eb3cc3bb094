#pragma once
// Progress lines: whole UTF-8 lines on the process-wide standard output.
// A collection worker may swap std::cout's buffer for a tee; lines written
// through these helpers stay whole even when several threads write at once.

#include <streambuf>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace censhuo {

// Writes one line (a line feed is added) to std::cout and flushes it.
void console_line(std::string_view line);

// Writes text as it is (no line feed added), under the same lock.
void console_write(std::string_view text);

// Diagnostics and stack-trace-like detail go to the error stream.
void error_line(std::string_view line);

// The text of a caught failure ("未知错误" for one that is not a std::exception).
std::string failure_text(const std::exception_ptr& failure);

// The type of a caught failure as C++ spells it ("std::runtime_error"; "未知异常"
// for one that is not a std::exception).
std::string failure_type(const std::exception_ptr& failure);

// There is no portable stack trace: the error stream gets where and what,
// "Traceback ({where}): {text}". The one trace format of the program.
void write_trace(const std::string& where, const std::exception_ptr& failure);

// A banner: the character repeated n times (50, 60 or 100 in practice).
std::string banner(char c, int n);

// Text of a double the way the progress lines show numbers (no trailing zeros).
std::string number_text(double value);

// Installs buf as std::cout's buffer under the console lock (so no line written
// through these helpers is split by the swap); returns the buffer it replaced.
std::streambuf* replace_stdout_buffer(std::streambuf* buf);

// A thread's own console: while one lives on a thread, the lines and text that
// thread writes through console_line and console_write go to its function
// instead of std::cout (one run among several at once keeps its lines apart
// and marks them with its account). The function gets the text as written,
// line feeds included. The one before comes back when it ends.
class ThreadConsole {
public:
    using Write = std::function<void(std::string_view)>;
    explicit ThreadConsole(Write write);
    ~ThreadConsole();
    ThreadConsole(const ThreadConsole&) = delete;
    ThreadConsole& operator=(const ThreadConsole&) = delete;

private:
    const Write* previous_;
    Write write_;
};

// Writes text to std::cout as it is, under the console lock, whatever the
// calling thread's console (what a thread console passes on to the process's).
void stdout_write(std::string_view text);

// Makes the console show UTF-8 (Windows code page); a no-op elsewhere.
void init_console();

} // namespace censhuo
