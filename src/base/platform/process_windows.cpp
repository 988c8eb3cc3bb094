/*
 * Runs a program inside a job object and controls the tree through two handles, one for the
 * process and one for the job. start() sets everything up under Handle guards and passes the raw
 * handles to the ProcessTree once nothing more can fail. After that, waiting and exit codes go
 * through the process handle, while ending the tree goes through the job. The functions that take
 * a bare pid open a short-lived handle of their own and know nothing of jobs.
 */
#include "base/platform/process.h"
#include "base/platform/windows_text.h"

#include <windows.h>

#include <vector>

namespace censhuo::platform {

using detail::system_error_text;
using detail::to_wide;

namespace {

// Sole owner of a handle, closed on every way out of start(), including a throw. CreateFileW
// reports failure as INVALID_HANDLE_VALUE and CreateJobObjectW as null; both are held as null, so
// one test covers them.
class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle()
    {
        if (h_)
            CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE release()
    {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }

private:
    HANDLE h_;
};

// Writes the job's limit flags as a whole, so off clears the flag that on has set.
void set_kill_on_close(HANDLE job, bool on)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = on ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

} // namespace

ProcessTree ProcessTree::start(const std::vector<std::string>& argv, const StartOptions& options)
{
    const std::string line = windows_command_line(argv); // checks argv too
    // Not const, because CreateProcessW may write into the command-line buffer it is given.
    std::wstring command = to_wide(line);
    const std::wstring program = to_wide(argv.front());
    const auto fail = [&](DWORD code) { return ProcessError(argv.front(), system_error_text(code)); };

    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.get())
        throw fail(GetLastError());
    if (options.lifetime == TreeLifetime::ends_with_owner)
        set_kill_on_close(job.get(), true);

    // The child's standard handles are the only handles it inherits.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    Handle output(options.output_file.empty()
                      ? CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                      : CreateFileW(options.output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.get() || !output.get())
        throw fail(GetLastError());

    // The attribute list keeps a pointer to this array, not a copy, so the array must live until
    // the list is deleted.
    HANDLE inherited[] = {input.get(), output.get()};
    SIZE_T size = 0;
    // This first call is expected to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> list_memory(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        throw fail(GetLastError());
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
        const DWORD code = GetLastError();
        DeleteProcThreadAttributeList(list);
        throw fail(code);
    }

    STARTUPINFOEXW startup{};
    // The size of the extended structure, which together with EXTENDED_STARTUPINFO_PRESENT makes
    // CreateProcessW read the attribute list.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = list;

    // Suspended until it is in the job, so that nothing it starts escapes the job.
    // A process group of its own: our console's Ctrl+C does not reach it.
    const DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &startup.StartupInfo, &info);
    // Saved before the list is deleted, since later calls may change the thread's last error.
    const DWORD create_error = GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!created)
        throw fail(create_error);
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    // On failure the child is still suspended and outside the job, so it has to be terminated by
    // its own handle; closing the job would leave it behind.
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        const DWORD code = GetLastError();
        TerminateProcess(process.get(), 1);
        throw fail(code);
    }
    // From here the child belongs to the job, so a failure is cleaned up through the job.
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const DWORD code = GetLastError();
        TerminateJobObject(job.get(), 1);
        throw fail(code);
    }

    ProcessTree tree;
    tree.pid_ = info.dwProcessId;
    tree.lifetime_ = options.lifetime;
    // No throw follows, so the guards can let go and the tree becomes the owner that must close
    // both handles.
    tree.process_ = process.release();
    tree.job_ = job.release();
    return tree;
}

bool ProcessTree::running()
{
    // A process handle is signaled once the process has ended, so a timeout of a zero wait means
    // it still runs. With no handle the answer is false.
    return process_ && WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_TIMEOUT;
}

std::optional<int> ProcessTree::wait_for(std::chrono::milliseconds timeout)
{
    if (!process_)
        return exit_code_;
    // Clamped to 0..0x7FFFFFFF: -5 ms becomes a single check, and a huge timeout cannot turn into
    // INFINITE (0xFFFFFFFF) in the cast to DWORD.
    const auto ms = timeout.count() < 0 ? 0 : timeout.count() > 0x7FFFFFFF ? 0x7FFFFFFF : timeout.count();
    if (WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    // Kept in the object, so a later wait_for() can still return it after release() has closed the
    // handle.
    if (GetExitCodeProcess(static_cast<HANDLE>(process_), &code))
        exit_code_ = static_cast<int>(code);
    return exit_code_;
}

// Leaves the handles open and pid_ set, so wait_for() can still read the exit code, which is 1 for
// a process ended here. The wait is bounded at ten seconds.
void ProcessTree::end()
{
    if (job_)
        TerminateJobObject(static_cast<HANDLE>(job_), 1);
    // Termination is asynchronous: wait until the started process has gone.
    if (process_)
        WaitForSingleObject(static_cast<HANDLE>(process_), 10000);
}

void ProcessTree::release()
{
    // Must come before close_handles(): closing the last handle of a job that still has the flag
    // would end the tree being let go.
    if (job_)
        set_kill_on_close(static_cast<HANDLE>(job_), false);
    lifetime_ = TreeLifetime::outlives_owner;
    close_handles();
    pid_ = 0;
}

void ProcessTree::close_handles()
{
    // Closing the last handle of a kill-on-close job ends the tree; of another job it does not.
    if (process_)
        CloseHandle(static_cast<HANDLE>(process_));
    if (job_)
        CloseHandle(static_cast<HANDLE>(job_));
    // Cleared so that a second call, such as the destructor's after release(), closes nothing
    // twice.
    process_ = nullptr;
    job_ = nullptr;
}

bool process_running(long long pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return false;
    // Opening the process does not prove that it runs: an ended process can still be opened while
    // someone holds a handle to it, so its state is tested.
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

void kill_process(long long pid)
{
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (h) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
}

bool running_as_root() { return false; }

} // namespace censhuo::platform
