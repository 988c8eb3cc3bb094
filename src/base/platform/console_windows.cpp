#include "base/platform/console.h"
#include "base/platform/windows_text.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <string>

namespace censhuo::platform {

void init_console_utf8()
{
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

namespace {

// Length of the longest prefix of text that ends on a whole UTF-8 character.
std::size_t whole_characters(std::string_view text)
{
    std::size_t end = text.size();
    // Look back at most three bytes for the lead byte of an unfinished character.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (need > back)
            end = text.size() - back;
        break;
    }
    return end;
}

} // namespace

void write_console(ConsoleStream stream, std::string_view utf8)
{
    static std::mutex mutex;
    static std::string pending[2];
    std::lock_guard lock(mutex);
    const DWORD which = stream == ConsoleStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    HANDLE h = GetStdHandle(which);
    if (!h || h == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (!GetConsoleMode(h, &mode)) {
        // A file or a pipe: the bytes as they are.
        std::size_t done = 0;
        while (done < utf8.size()) {
            DWORD n = 0;
            if (!WriteFile(h, utf8.data() + done, static_cast<DWORD>(utf8.size() - done), &n, nullptr) || n == 0)
                return;
            done += n;
        }
        return;
    }
    std::string& carry = pending[stream == ConsoleStream::output ? 0 : 1];
    carry.append(utf8);
    const std::size_t whole = whole_characters(carry);
    const std::wstring wide = detail::to_wide(std::string_view(carry).substr(0, whole));
    carry.erase(0, whole);
    std::size_t done = 0;
    while (done < wide.size()) {
        DWORD n = 0;
        if (!WriteConsoleW(h, wide.data() + done, static_cast<DWORD>(wide.size() - done), &n, nullptr) || n == 0)
            return;
        done += n;
    }
}

HiddenInput::HiddenInput()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode))
        return;
    saved_ = mode;
    active_ = SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

HiddenInput::~HiddenInput()
{
    if (active_)
        SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), static_cast<DWORD>(saved_));
}

namespace {

std::atomic<int> g_signal{0};
std::atomic<bool> g_active{false};
std::mutex g_mutex;
std::condition_variable g_idle;
std::function<void()> g_on_stop;
int g_calls = 0; // handler calls running on_stop right now

// Set when the ConsoleStop goes away: a closing console may end the process then.
// Never closed, so that a handler still waiting on it finds it valid.
HANDLE done_event()
{
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI on_console_event(DWORD type)
{
    int sig = 0;
    bool closing = false;
    switch (type) {
    case CTRL_C_EVENT:
        sig = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        sig = SIGTERM;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        sig = SIGTERM;
        closing = true;
        break;
    default:
        return FALSE;
    }
    std::function<void()> on_stop;
    {
        std::lock_guard lock(g_mutex);
        if (!g_on_stop)
            return FALSE; // no ConsoleStop (any more): the system's own handling
        int none = 0;
        g_signal.compare_exchange_strong(none, sig);
        on_stop = g_on_stop;
        ++g_calls;
    }
    // The system runs this handler on a thread of its own, so it may block.
    on_stop();
    {
        std::lock_guard lock(g_mutex);
        --g_calls;
    }
    g_idle.notify_all();
    // After a close the process ends when this returns: give the tool its
    // time to quit its browsers first.
    if (closing)
        WaitForSingleObject(done_event(), 4500);
    return TRUE;
}

} // namespace

int detail::console_control_handler(unsigned long control_type)
{
    return on_console_event(static_cast<DWORD>(control_type));
}

ConsoleStop::ConsoleStop(std::function<void()> on_stop)
{
    if (g_active.exchange(true))
        throw std::logic_error("ConsoleStop: one per process");
    g_signal.store(0);
    ResetEvent(done_event());
    {
        std::lock_guard lock(g_mutex);
        g_on_stop = on_stop ? std::move(on_stop) : [] {};
    }
    // A process started in a new process group has Ctrl+C switched off; this
    // tool wants it as a stop request.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

ConsoleStop::~ConsoleStop()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
    SetEvent(done_event());
    {
        std::unique_lock lock(g_mutex);
        g_on_stop = nullptr;
        // The callback's owner goes away after this: no call may still be running.
        g_idle.wait(lock, [] { return g_calls == 0; });
    }
    g_active.store(false);
}

int ConsoleStop::signal() const { return g_signal.load(); }

int ConsoleStop::exit_status(int otherwise) const
{
    const int sig = signal();
    return sig ? 128 + sig : otherwise;
}

} // namespace censhuo::platform
