#include "base/platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace censhuo::platform {

namespace {

int exit_code_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// A child that outlives its object is still ours to reap, or it would stay a
// zombie for the rest of this process's life.
void reap_later(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

} // namespace

ProcessTree ProcessTree::start(const std::vector<std::string>& argv, const StartOptions& options)
{
    if (argv.empty())
        throw ProcessError("", "没有程序路径");
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string output = options.output_file.empty() ? "/dev/null" : options.output_file.string();
    ::posix_spawn_file_actions_addopen(&setup.actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // No descriptor of ours (sockets, pipes of tests) stays open in the child.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_SETSID)
    // Own session and process group: a Ctrl+C in our terminal does not reach
    // the tree, and the group's id (the child's pid) ends all of it at once.
    flags |= POSIX_SPAWN_SETSID;
#else
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&setup.attributes, 0);
#endif
    ::posix_spawnattr_setflags(&setup.attributes, flags);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT})
        sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);

    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    if (err != 0)
        throw ProcessError(argv.front(), std::strerror(err));
    ProcessTree tree;
    tree.pid_ = pid;
    tree.lifetime_ = options.lifetime;
    return tree;
}

bool ProcessTree::running()
{
    if (!valid() || exit_code_)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == 0)
        return true;
    if (r == static_cast<pid_t>(pid_))
        exit_code_ = exit_code_of(status);
    return false;
}

std::optional<int> ProcessTree::wait_for(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_code_;
}

void ProcessTree::end()
{
    if (!valid())
        return;
    // The whole group, even when its leader has already gone.
    ::kill(-static_cast<pid_t>(pid_), SIGKILL);
    if (!exit_code_) {
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(static_cast<pid_t>(pid_), &status, 0)) < 0 && errno == EINTR) {
        }
        if (r == static_cast<pid_t>(pid_))
            exit_code_ = exit_code_of(status);
    }
}

void ProcessTree::release()
{
    if (valid() && !exit_code_)
        reap_later(static_cast<pid_t>(pid_));
    pid_ = 0;
    lifetime_ = TreeLifetime::outlives_owner;
}

void ProcessTree::close_handles()
{
    // An outliving child that this object has not waited for is reaped in the background.
    if (valid() && !exit_code_ && lifetime_ == TreeLifetime::outlives_owner) {
        reap_later(static_cast<pid_t>(pid_));
        exit_code_ = -1;
    }
}

bool process_running(long long pid)
{
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
#ifdef __linux__
    // A process that has ended but not yet been reaped counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        const auto close_paren = line.rfind(')');
        if (close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'Z')
            return false;
    }
#endif
    return true;
}

void kill_process(long long pid)
{
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

bool running_as_root() { return ::geteuid() == 0; }

} // namespace censhuo::platform
