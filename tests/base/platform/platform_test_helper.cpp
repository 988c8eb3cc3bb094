// The child program of the platform tests. Its first argument says what to do:
//   echo <file> <args...>   writes its arguments, each ended by a NUL byte, to file
//   print <lines...>        writes each argument as a line to standard output
//   exit <code>             ends with that exit code
//   tree <file>             starts a grandchild ("sleep"), writes its pid to file, sleeps
//   sleep                   sleeps (60 s at most, so that a failed test leaves nothing behind)
//   stop <file> <int|term|close>
//                           sends itself that console event / signal while a ConsoleStop
//                           lives; writes "<route> <signal>" to file; exits with its status

#include "base/platform/console.h"
#include "base/platform/files.h"
#include "base/platform/process.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#else
#include <csignal>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace platform = censhuo::platform;
namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
// The arguments as Windows hands them to a program: parsed from the command line.
std::vector<std::string> arguments(int, char**)
{
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), size, nullptr, nullptr);
        args.push_back(std::move(s));
    }
    LocalFree(wide);
    return args;
}

long long start_grandchild(const std::string& self)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, self.c_str(), -1, nullptr, 0);
    std::wstring program(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, self.c_str(), -1, program.data(), size);
    std::wstring line = L"\"" + program + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // An ordinary CreateProcessW: nothing asks for it to leave the job.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return -1;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

long long start_grandchild(const std::string& self)
{
    char* args[] = {const_cast<char*>(self.c_str()), const_cast<char*>("sleep"), nullptr};
    pid_t pid = 0;
    // A plain spawn: same process group as this child.
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, args, environ) != 0)
        return -1;
    return pid;
}
#endif

void sleep_a_while() { std::this_thread::sleep_for(std::chrono::seconds(60)); }

int stop(const fs::path& file, const std::string& kind)
{
    std::atomic<bool> stopped{false};
    std::string route = "signal";
    int status = 1;
    std::thread caller; // joined once the ConsoleStop has gone: a close handler waits for that
    {
        platform::ConsoleStop console_stop([&] { stopped = true; });
        const auto wait_for_stop = [&] {
            for (int i = 0; i < 500 && !stopped; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return stopped.load();
        };
#if defined(_WIN32)
        // A console of this process's own, so that the event reaches no one else.
        FreeConsole();
        AllocConsole();
        const DWORD event = kind == "int" ? CTRL_C_EVENT : kind == "term" ? CTRL_BREAK_EVENT : CTRL_CLOSE_EVENT;
        route = "console-event";
        const bool sent = event != CTRL_CLOSE_EVENT && GenerateConsoleCtrlEvent(event, 0);
        if (!sent || !wait_for_stop()) {
            // No event delivered (a closed window cannot be made here, and Wine
            // may deliver none): the handler as Windows calls it, on a new thread.
            route = "handler";
            caller = std::thread([event] { platform::detail::console_control_handler(event); });
            wait_for_stop();
        }
#else
        ::kill(::getpid(), kind == "int" ? SIGINT : SIGTERM);
        wait_for_stop();
#endif
        status = console_stop.exit_status(1);
        platform::write_file_atomically(file, route + " " + std::to_string(console_stop.signal()));
    }
    if (caller.joinable())
        caller.join();
    return stopped ? status : 3;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = arguments(argc, argv);
    if (args.size() < 2)
        return 2;
    const std::string& mode = args[1];
    if (mode == "echo" && args.size() >= 3) {
        std::string out;
        for (std::size_t i = 3; i < args.size(); ++i) {
            out += args[i];
            out += '\0';
        }
        platform::write_file_atomically(platform::path_from_utf8(args[2]), out);
        return 0;
    }
    if (mode == "print") {
        for (std::size_t i = 2; i < args.size(); ++i)
            platform::write_console(platform::ConsoleStream::output, args[i] + "\n");
        return 0;
    }
    if (mode == "exit" && args.size() == 3)
        return std::stoi(args[2]);
    if (mode == "sleep") {
        sleep_a_while();
        return 0;
    }
    if (mode == "tree" && args.size() == 3) {
        const long long pid = start_grandchild(platform::path_text(platform::executable_path()));
        if (pid <= 0)
            return 4;
        platform::write_file_atomically(platform::path_from_utf8(args[2]), std::to_string(pid));
        sleep_a_while();
        return 0;
    }
    if (mode == "stop" && args.size() == 4)
        return stop(platform::path_from_utf8(args[2]), args[3]);
    return 2;
}
