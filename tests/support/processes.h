#pragma once
// Processes of the tests. ChildProcess is the one way a test starts a program
// of the project (a command-line tool, the desktop program, the simulator, a
// helper child): this process's environment with the test's changes, its output
// read as it comes, a wait for a text or a line, typed input, a signal (Ctrl+C,
// SIGTERM, SIGKILL), and its end with its status. A child still running when the
// object goes is killed.
//
// Also the processes a test left behind: browsers are found by the folder their
// command line names (their profile lives under the test's own folders).

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace censhuo::testing {

struct ChildOptions {
    QStringList args;
    // Variables set on top of this process's environment; nothing: the variable is removed.
    std::map<std::string, std::optional<std::string>> env;
    // The working folder; empty: this process's.
    QString folder;
};

// A command-line tool at its own pace: the test program's time scale is not
// handed on unless `env` sets one; `env` goes on top.
ChildOptions tool_options(const QStringList& args, const std::map<std::string, std::string>& env = {});

class ChildProcess {
public:
    using LineFn = std::function<void(const std::string& line)>;

    // Starts the program; started() says whether it did (within 10 s).
    ChildProcess(const QString& program, const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return started_; }
    long long pid() const { return pid_; }
    bool running() const { return process_.state() != QProcess::NotRunning; }

    // Reads the output until `text` is in it, the child ended or the time passed;
    // true when the text came. on_line sees each complete line once, as it comes.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout, const LineFn& on_line = {});
    // Reads until a complete line matches; true when one did.
    bool wait_for_line(const std::function<bool(const std::string&)>& matches, std::chrono::milliseconds timeout);

    void write(const std::string& input);
    void close_input();
    void signal(int sig);

    // Waits for the end, reading the output (on_line as above). A child that does
    // not end in time is killed and timed_out() says so. The exit status, or -1
    // for a crash, an end by a signal or the time-out.
    int finish(std::chrono::milliseconds timeout, const LineFn& on_line = {});
    bool timed_out() const { return timed_out_; }
    bool crashed() const { return process_.exitStatus() == QProcess::CrashExit; }

    // What the child wrote so far: standard output, its lines, standard error.
    const std::string& text() const { return out_; }
    std::vector<std::string> lines() const;
    const std::string& errors() const { return err_; }

private:
    void read(const LineFn& on_line);
    QProcess process_;
    bool started_ = false;
    bool timed_out_ = false;
    long long pid_ = 0;
    std::string out_, err_;
    std::size_t handed_on_ = 0; // how much of out_ went to a line callback
};

// A whole run of a program: its exit status (-1: crash, a signal's end or the
// time-out), its standard output as text and lines, and its standard error.
struct ProgramRun {
    int exit_code = -1;
    bool started = false;
    bool timed_out = false;
    std::string text;
    std::vector<std::string> lines;
    std::string errors;
};
// on_line sees each output line as it comes, with the child's process id.
ProgramRun run_program(const QString& program, const ChildOptions& options,
                       std::chrono::milliseconds timeout = std::chrono::minutes(5),
                       const std::function<void(const std::string& line, long long pid)>& on_line = {});

// The lines of a text (a last line without its line feed counts).
std::vector<std::string> lines_of(const std::string& text);

// Processes whose command line names a path under root.
std::vector<long> processes_under(const std::filesystem::path& root);

// Waits until no process names a path under root (a quit browser takes a moment
// to take its helpers down); false when some are still there after `seconds`.
bool all_gone(const std::filesystem::path& root, double seconds = 10);

// Ends every process that names a path under root (SIGKILL): clean-up after a test.
void kill_processes_under(const std::filesystem::path& root);

} // namespace censhuo::testing
