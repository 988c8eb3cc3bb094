#include "base/util/signal_stop.h"

#include <atomic>
#include <csignal>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace censhuo::stop {

namespace {

std::atomic<int> g_signal{0};
std::atomic<bool> g_active{false};
static_assert(std::atomic<int>::is_always_lock_free, "written by a signal handler");

void note_signal(int sig)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
}

} // namespace

#if defined(_WIN32)

namespace {
StopSource* g_source = nullptr;

BOOL WINAPI on_console_event(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE; // closing the console ends the process as before
    note_signal(type == CTRL_C_EVENT ? SIGINT : SIGTERM);
    // The handler runs on a thread of its own, so it may take the source's lock.
    if (g_source)
        g_source->request_stop();
    return TRUE;
}
} // namespace

SignalStop::SignalStop()
{
    if (g_active.exchange(true))
        throw std::logic_error("SignalStop: one per process");
    g_signal.store(0);
    g_source = &source_;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

SignalStop::~SignalStop()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_source = nullptr;
    g_active.store(false);
}

#else

namespace {

// The handler only writes the signal's number into this pipe (write is
// async-signal-safe); the watcher thread reads it and makes the request.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous_int;
struct sigaction g_previous_term;

extern "C" void on_stop_signal(int sig)
{
    const int saved = errno;
    note_signal(sig);
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalStop::SignalStop()
{
    if (g_active.exchange(true))
        throw std::logic_error("SignalStop: one per process");
    g_signal.store(0);
    if (::pipe(g_pipe) != 0) {
        g_active.store(false);
        throw std::runtime_error("SignalStop: pipe failed");
    }
    for (int fd : g_pipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A full pipe must not block the handler; one byte is enough to wake the watcher.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);

    const int read_end = g_pipe[0];
    watcher_ = std::thread([this, read_end] {
        for (;;) {
            unsigned char byte = 0;
            const ssize_t n = ::read(read_end, &byte, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || byte == 0) // 0: the destructor ends the watcher
                return;
            source_.request_stop();
        }
    });

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previous_int);
    ::sigaction(SIGTERM, &action, &g_previous_term);
}

SignalStop::~SignalStop()
{
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    const unsigned char end = 0;
    // Non-blocking: a pipe full of signal bytes is being read by the watcher,
    // so the end byte goes in once there is room.
    while (::write(g_pipe[1], &end, 1) < 0 && (errno == EINTR || errno == EAGAIN))
        std::this_thread::yield();
    if (watcher_.joinable())
        watcher_.join();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_active.store(false);
}

#endif

int SignalStop::signal() const { return g_signal.load(); }

int SignalStop::exit_status(int otherwise) const
{
    const int sig = signal();
    return sig ? 128 + sig : otherwise;
}

} // namespace censhuo::stop
