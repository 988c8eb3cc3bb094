#pragma once
// Starting a program from an argument list (never through a shell) as the root
// of a process tree that can be ended as a whole: on Windows the child is put in
// a job object before it runs, so every process it starts belongs to the job;
// on POSIX the child leads its own session and process group.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace censhuo::platform {

// "无法启动程序 {program}: {reason}"; reason() is the system's part alone, for
// callers that say it in their own words ("无法启动浏览器 ...").
class ProcessError : public std::runtime_error {
public:
    ProcessError(const std::string& program, const std::string& reason)
        : std::runtime_error("无法启动程序 " + program + ": " + reason), reason_(reason)
    {
    }
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

enum class TreeLifetime {
    // The tree is ended when this object goes away, and (Windows: the job is
    // kill-on-close) when this process ends in any way.
    ends_with_owner,
    // The tree outlives this object and this process (a browser kept for later
    // reuse, reached again through its profile); end() still ends it.
    outlives_owner,
};

struct StartOptions {
    TreeLifetime lifetime = TreeLifetime::ends_with_owner;
    // Standard output and error go to this file (created or emptied); empty:
    // they are discarded. Standard input is always the null device.
    std::filesystem::path output_file;
};

class ProcessTree {
public:
    // argv[0] is the program's path (not looked up in PATH); the rest are its
    // arguments, passed exactly (Windows: quoted for the command-line rules of
    // CommandLineToArgvW and the C runtime). The child is in a process group of
    // its own, so a Ctrl+C in this tool's console does not reach it.
    // Throws ProcessError when the program cannot be started.
    static ProcessTree start(const std::vector<std::string>& argv, const StartOptions& options = {});

    ProcessTree() = default;
    ProcessTree(ProcessTree&& other) noexcept;
    ProcessTree& operator=(ProcessTree&& other) noexcept;
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;
    ~ProcessTree();

    long long pid() const { return pid_; }
    bool valid() const { return pid_ > 0; }
    // True while the started process itself has not ended.
    bool running();
    // The started process's exit code once it has ended within the time;
    // nothing otherwise. A POSIX child ended by a signal gives 128 + signal.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Ends the started process and every process of its tree at once.
    void end();
    // Lets the tree go on without this object: it is not ended later, not even
    // when it was started to end with its owner.
    void release();

private:
    long long pid_ = 0;
    TreeLifetime lifetime_ = TreeLifetime::ends_with_owner;
    std::optional<int> exit_code_;
#if defined(_WIN32)
    void* process_ = nullptr; // HANDLE
    void* job_ = nullptr;     // HANDLE
#endif
    void close_handles();
};

// The Windows command line (UTF-8) for an argument list: the program's path in
// quotes, then each argument, quoted when it is empty or holds blanks or
// quotes, with backslashes before a quote doubled, so that CommandLineToArgvW
// and the C runtime give back exactly the list. Throws ProcessError for a
// program path with a quote (no such Windows path exists).
std::string windows_command_line(const std::vector<std::string>& argv);

// A process of this user, started by anyone, by its id.
bool process_running(long long pid);
// Ends that one process at once (SIGKILL / TerminateProcess); its children go on.
void kill_process(long long pid);

// True for the POSIX superuser (Chromium then needs --no-sandbox); false on Windows.
bool running_as_root();

} // namespace censhuo::platform
