/*
 * Sends program text to std::cout and std::cerr under one shared mutex, so concurrent lines don't
 * mix. console_line and console_write first look at a thread-local pointer, which a live
 * ThreadConsole sets, and hand the text to its function instead. That function can pass text on
 * through stdout_write, which ignores the pointer. The failure helpers rethrow a stored exception
 * to read its text or type.
 */
#include "base/util/console.h"

#include "base/platform/console.h"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif
#include <cstdlib>
#include <typeinfo>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

namespace censhuo {
namespace {
std::mutex& sink_mutex()
{
    static std::mutex m;
    return m;
}
thread_local const ThreadConsole::Write* t_console = nullptr;
} // namespace

// The pointer refers to this object's own write_, so the object must stay in place while it is
// active; copying is deleted for that reason.
ThreadConsole::ThreadConsole(Write write) : previous_(t_console), write_(std::move(write)) { t_console = &write_; }

// Nested consoles must end in reverse order, on the thread that made them, or the pointer would
// name a destroyed function.
ThreadConsole::~ThreadConsole() { t_console = previous_; }

void stdout_write(std::string_view text)
{
    std::lock_guard lock(sink_mutex());
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

void console_line(std::string_view line)
{
    // The mutex is not taken on this path: it is not recursive, and the function may call
    // stdout_write, which locks it.
    if (t_console) {
        std::string text(line);
        text += '\n';
        (*t_console)(text);
        return;
    }
    std::lock_guard lock(sink_mutex());
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.put('\n');
    std::cout.flush();
}

void console_write(std::string_view text)
{
    if (t_console) {
        (*t_console)(text);
        return;
    }
    std::lock_guard lock(sink_mutex());
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

void error_line(std::string_view line)
{
    std::lock_guard lock(sink_mutex());
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.put('\n');
    std::cerr.flush();
}

std::streambuf* replace_stdout_buffer(std::streambuf* buf)
{
    // The stream does not own buf, so the caller must keep it alive until another buffer is
    // installed.
    std::lock_guard lock(sink_mutex());
    return std::cout.rdbuf(buf);
}

std::string failure_text(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "未知错误";
    }
}

std::string failure_type(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // typeid on the reference gives the thrown object's dynamic type, not std::exception.
        const char* mangled = typeid(e).name();
#if defined(__GNUG__)
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        if (status == 0 && demangled) {
            std::string out(demangled);
            std::free(demangled);
            return out;
        }
#endif
        return mangled;
    } catch (...) {
    }
    return "未知异常";
}

void write_trace(const std::string& where, const std::exception_ptr& failure)
{
    // The failure's own text: a compiler's type name tells the operator nothing.
    error_line("Traceback (" + where + "): " + failure_text(failure));
}

std::string banner(char c, int n) { return std::string(static_cast<size_t>(n > 0 ? n : 0), c); }

std::string number_text(double value)
{
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives "0.3", and 10.0 gives "10".
    std::ostringstream os;
    os.precision(15);
    os << value;
    return os.str();
}

void init_console()
{
    platform::init_console_utf8();
    std::ios::sync_with_stdio(true);
}

} // namespace censhuo
