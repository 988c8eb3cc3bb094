#include "base/platform/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace censhuo::platform {

void init_console_utf8() {}

void write_console(ConsoleStream stream, std::string_view utf8)
{
    const int fd = stream == ConsoleStream::output ? STDOUT_FILENO : STDERR_FILENO;
    std::size_t done = 0;
    while (done < utf8.size()) {
        const ssize_t n = ::write(fd, utf8.data() + done, utf8.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a closed stream: nothing to tell
        done += static_cast<std::size_t>(n);
    }
}

HiddenInput::HiddenInput()
{
    termios mode{};
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &mode) != 0)
        return;
    saved_ = mode.c_lflag;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode) == 0;
}

HiddenInput::~HiddenInput()
{
    if (!active_)
        return;
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) == 0) {
        mode.c_lflag = static_cast<tcflag_t>(saved_);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
    }
}

namespace {

std::atomic<int> g_signal{0};
std::atomic<bool> g_active{false};
static_assert(std::atomic<int>::is_always_lock_free, "written by a signal handler");

// The handler only writes the signal's number into this pipe (write is
// async-signal-safe); the watcher thread reads it and calls on_stop.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous_int;
struct sigaction g_previous_term;
std::thread g_watcher;

extern "C" void on_stop_signal(int sig)
{
    const int saved = errno;
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

ConsoleStop::ConsoleStop(std::function<void()> on_stop)
{
    if (g_active.exchange(true))
        throw std::logic_error("ConsoleStop: one per process");
    g_signal.store(0);
    if (::pipe(g_pipe) != 0) {
        g_active.store(false);
        throw std::runtime_error("ConsoleStop: pipe failed");
    }
    for (int fd : g_pipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A full pipe must not block the handler; one byte is enough to wake the watcher.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);

    const int read_end = g_pipe[0];
    g_watcher = std::thread([read_end, on_stop = std::move(on_stop)] {
        for (;;) {
            unsigned char byte = 0;
            const ssize_t n = ::read(read_end, &byte, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || byte == 0) // 0: the destructor ends the watcher
                return;
            if (on_stop)
                on_stop();
        }
    });

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previous_int);
    ::sigaction(SIGTERM, &action, &g_previous_term);
}

ConsoleStop::~ConsoleStop()
{
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    const unsigned char end = 0;
    // Non-blocking: a pipe full of signal bytes is being read by the watcher,
    // so the end byte goes in once there is room.
    while (::write(g_pipe[1], &end, 1) < 0 && (errno == EINTR || errno == EAGAIN))
        std::this_thread::yield();
    if (g_watcher.joinable())
        g_watcher.join();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_active.store(false);
}

int ConsoleStop::signal() const { return g_signal.load(); }

int ConsoleStop::exit_status(int otherwise) const
{
    const int sig = signal();
    return sig ? 128 + sig : otherwise;
}

} // namespace censhuo::platform
