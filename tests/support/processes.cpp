/*
 * Starts child programs through QProcess, collects their output and finds or kills leftover
 * processes by command line. ChildProcess polls in steps of at most 100 ms: each wait lets
 * QProcess take in data, then read() appends it to out_ and err_ and passes complete lines to a
 * callback. handed_on_ marks how far into out_ the callbacks have got, and wait_for_line and
 * finish share it. run_program wraps one whole run, from start to exit code.
 */
#include "tests/support/processes.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include <QProcessEnvironment>

#include <signal.h>
#include <sstream>
#include <sys/types.h>

namespace fs = std::filesystem;

namespace censhuo::testing {

ChildOptions tool_options(const QStringList& args, const std::map<std::string, std::string>& env)
{
    ChildOptions options;
    options.args = args;
    // nullopt removes the variable from the child's environment. It is entered before the caller's
    // values, so a test can still set it through env.
    options.env["CENSHUO_TEST_TIME_SCALE"] = std::nullopt;
    for (const auto& [k, v] : env)
        options.env[k] = v;
    return options;
}

ChildProcess::ChildProcess(const QString& program, const ChildOptions& options)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [k, v] : options.env) {
        if (v)
            env.insert(QString::fromStdString(k), QString::fromStdString(*v));
        else
            env.remove(QString::fromStdString(k));
    }
    process_.setProcessEnvironment(env);
    if (!options.folder.isEmpty())
        process_.setWorkingDirectory(options.folder);
    process_.start(program, options.args);
    started_ = process_.waitForStarted(10000);
    // Kept in a member because QProcess reports 0 once the child has ended.
    if (started_)
        pid_ = process_.processId();
}

ChildProcess::~ChildProcess()
{
    if (running()) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

// Without a callback handed_on_ stays put, so those lines still reach a later call that has one.
// With "a\nbc" in out_, the callback gets "a", handed_on_ becomes 2 and "bc" waits for its line
// feed.
void ChildProcess::read(const LineFn& on_line)
{
    out_ += process_.readAllStandardOutput().toStdString();
    err_ += process_.readAllStandardError().toStdString();
    if (!on_line)
        return;
    for (auto nl = out_.find('\n', handed_on_); nl != std::string::npos; nl = out_.find('\n', handed_on_)) {
        on_line(out_.substr(handed_on_, nl - handed_on_));
        handed_on_ = nl + 1;
    }
}

// Searches all output since the start, so text that came before the call matches at once, even in
// an unfinished line.
bool ChildProcess::wait_for(const std::string& text, std::chrono::milliseconds timeout, const LineFn& on_line)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    read(on_line);
    while (out_.find(text) == std::string::npos && running() && std::chrono::steady_clock::now() < until) {
        process_.waitForReadyRead(100);
        read(on_line);
    }
    // The child may have written and ended after the last read in the loop; this picks up what is
    // left.
    read(on_line);
    return out_.find(text) != std::string::npos;
}

// Unlike wait_for, this sees only complete lines not yet handed on. Lines read in the same batch
// after the match are handed on too, so a later call won't see them.
bool ChildProcess::wait_for_line(const std::function<bool(const std::string&)>& matches,
                                 std::chrono::milliseconds timeout)
{
    bool found = false;
    const LineFn look = [&](const std::string& line) { found = found || matches(line); };
    const auto until = std::chrono::steady_clock::now() + timeout;
    read(look);
    while (!found && running() && std::chrono::steady_clock::now() < until) {
        process_.waitForReadyRead(100);
        read(look);
    }
    read(look);
    return found;
}

void ChildProcess::write(const std::string& input)
{
    process_.write(input.data(), static_cast<qint64>(input.size()));
    process_.waitForBytesWritten(5000);
}

void ChildProcess::close_input() { process_.closeWriteChannel(); }

void ChildProcess::signal(int sig)
{
    // A pid of 0 would make kill() signal this process's whole group, and the number of an ended
    // child may belong to another process.
    if (pid_ > 0 && running())
        ::kill(static_cast<pid_t>(pid_), sig);
}

// Returns the child's exit code, or -1 when it never started, ran out of time or ended abnormally,
// such as by a signal.
int ChildProcess::finish(std::chrono::milliseconds timeout, const LineFn& on_line)
{
    if (!started_)
        return -1;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < until) {
        process_.waitForReadyRead(100);
        read(on_line);
    }
    if (running()) {
        timed_out_ = true;
        process_.kill();
    }
    process_.waitForFinished(10000);
    read(on_line);
    // The last line without its line feed still counts.
    if (on_line && handed_on_ < out_.size()) {
        on_line(out_.substr(handed_on_));
        // Moved to the end so that a second call doesn't hand on the same last line again.
        handed_on_ = out_.size();
    }
    if (timed_out_ || process_.exitStatus() != QProcess::NormalExit)
        return -1;
    return process_.exitCode();
}

std::vector<std::string> ChildProcess::lines() const { return lines_of(out_); }

ProgramRun run_program(const QString& program, const ChildOptions& options, std::chrono::milliseconds timeout,
                       const std::function<void(const std::string&, long long)>& on_line)
{
    ProgramRun run;
    ChildProcess child(program, options);
    run.started = child.started();
    if (!run.started)
        return run;
    ChildProcess::LineFn each;
    // The callback also gets the pid, so it can act on the child while it is still running.
    if (on_line)
        each = [&](const std::string& line) { on_line(line, child.pid()); };
    run.exit_code = child.finish(timeout, each);
    run.timed_out = child.timed_out();
    run.text = child.text();
    run.lines = child.lines();
    run.errors = child.errors();
    return run;
}

// Empty lines inside the text are kept, but a closing line feed adds none: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A process counts when its command line contains the path as text; merely working in that folder
// is not enough.
std::vector<long> processes_under(const fs::path& root)
{
    std::vector<long> pids;
    const std::string needle = root.string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        // Only the all-digit entries of /proc are processes.
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmd;
        try {
            cmd.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue; // the process ended while its command line was read (ESRCH)
        }
        if (cmd.find(needle) != std::string::npos)
            pids.push_back(std::stol(name));
    }
    return pids;
}

// Polls every 100 ms and looks once more after the deadline, so even 0 seconds gets one check.
bool all_gone(const fs::path& root, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (processes_under(root).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return processes_under(root).empty();
}

// Works on one snapshot and doesn't wait for the processes to end; all_gone does the waiting.
void kill_processes_under(const fs::path& root)
{
    for (long pid : processes_under(root))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace censhuo::testing
