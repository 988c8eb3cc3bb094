#include "base/run/collection_run.h"

#include "base/run/run_context.h"
#include "base/run/collection_outcome.h"
#include "base/util/console.h"
#include "base/modules/module_registry.h"
#include "base/backoffice/return_batch.h"
#include "base/run/tee_logger.h"
#include "base/backoffice/dataup.h"

#include <exception>
#include <iostream>

namespace censhuo::platform_windows {

namespace {

// The several lines that tell where a run's failure arose.
std::string diagnostic_entry(const CollectionRequest& request, const std::string& type, const std::string& what)
{
    return "诊断信息 (最近的调用在最后):\n"
           "  采集窗口 " +
           request.window_title + " → run_collection (账号 " + request.account +
           ")\n"
           "  调用 " +
           std::string(request.run.module) + "." + request.run.name +
           "\n"
           "  异常类型: " +
           type +
           "\n"
           "  异常信息: " +
           what;
}

// The uploader's last import, found by name like the run; nothing without it.
std::optional<ImportReport> last_import()
{
    try {
        ModulePtr module = ModuleRegistry::instance().import_module(entries::last_import.module, nullptr);
        if (!module)
            return std::nullopt;
        if (auto entry = module->entry(entries::last_import))
            return entry();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

std::string line_prefix(const std::string& account) { return "[" + account + "] "; }

namespace {

// A run among others: its lines, marked with its account, go to the process's
// console and to the log function; blank lines (block separators) are left out,
// since among other runs' lines they separate nothing.
class PrefixedConsole {
public:
    PrefixedConsole(std::string prefix, LogFunc log)
        : prefix_(std::move(prefix)), log_(std::move(log)),
          console_([this](std::string_view text) { write(text); })
    {
    }
    // The partial last line, as the tee's flush hands it on.
    void flush()
    {
        if (!is_blank(partial_))
            emit(strip(partial_));
        partial_.clear();
    }

private:
    void write(std::string_view text)
    {
        partial_ += text;
        for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
            const std::string line = partial_.substr(0, end);
            partial_.erase(0, end + 1);
            if (!is_blank(line))
                emit(line);
        }
    }
    void emit(const std::string& line)
    {
        stdout_write(prefix_ + line + "\n");
        log_(prefix_ + line);
    }
    std::string prefix_;
    LogFunc log_;
    std::string partial_;
    ThreadConsole console_;
};

} // namespace

AccountRun run_collection(const CollectionRequest& request, const LogFunc& pane_log)
{
    AccountRun outcome;
    // The run's own stop and options; a series it belongs to stays marked.
    run::RunContext context = run::current();
    context.stop = request.stop;
    context.options.skip_uploaded = request.skip_uploaded;
    context.shares_service_browser = request.among_others;
    const auto notes = std::make_shared<run::RunNotes>();
    context.notes = notes;
    const run::Scope scope(std::move(context));
    // Among others, the uploader's shop name, lists, vorn account and last
    // import belong to this run alone.
    std::optional<dataup::ThreadState> own_uploader;
    if (request.among_others)
        own_uploader.emplace();
    const std::optional<ImportReport> before = last_import();

    const std::string prefix = request.among_others ? line_prefix(request.account) : std::string();
    const LogFunc log = request.among_others ? LogFunc([&](const std::string& line) { pane_log(prefix + line); })
                                             : pane_log;

    // Remember what to put back, make the tee and install it; among others the
    // thread's own console takes the run's lines instead.
    std::streambuf* current = request.among_others ? nullptr : std::cout.rdbuf();
    std::streambuf* restore_to = current ? current : discarding_buffer();
    std::optional<TeeLogger> tee;
    std::optional<PrefixedConsole> own_console;
    if (request.among_others) {
        own_console.emplace(prefix, pane_log);
    } else {
        tee.emplace(log, current);
        replace_stdout_buffer(&*tee);
    }
    const auto flush = [&] {
        if (tee)
            tee->flush();
        else
            own_console->flush();
    };

    try {
        // Found by name each time, without the registry's own line: the two
        // lines below are what the operator sees of a run that cannot be loaded.
        std::string why;
        ModulePtr module = ModuleRegistry::instance().import_module(request.run.module, &why);
        std::function<entries::RunEntry> run;
        if (module) {
            run = module->entry(request.run);
            if (!run)
                why = "模块 " + std::string(request.run.module) + " 中没有入口 " + request.run.name;
        }
        if (!run) {
            log("导入模块失败: " + why);
            log("请确保 " + std::string(request.run.module) + " 文件存在");
        } else {
            const RunResult result =
                run(request.account, request.password, request.vorn_username, request.vorn_password);
            // A normal return: a partial last line is shown too.
            flush();
            outcome.records = result ? result->size() : 0;
            if (const int status = notes->exit_status; status >= 0)
                outcome.exit_status = status;
            if (request.stop.run_stopped()) {
                outcome.end = RunEnd::stopped;
                log("账号 " + request.account + " 采集已停止");
            } else if (!result && notes->needs_person) {
                outcome.end = RunEnd::needs_person;
                log("账号 " + request.account + " 需要人工登录");
            } else if (!result && notes->exit_status == collection::kExitNotCollected) {
                outcome.end = RunEnd::not_collected;
                log("账号 " + request.account + " 未采集");
            } else {
                outcome.end = result ? RunEnd::completed : RunEnd::login_failed;
                log(result ? "账号 " + request.account + " 采集完成" : "账号 " + request.account + " 采集失败");
            }
        }
    } catch (const std::exception& e) {
        outcome.end = RunEnd::failed;
        // Any other failure; the tee is not flushed.
        const std::string detail = diagnostic_entry(request, failure_type(std::current_exception()), e.what());
        log(std::string("采集异常: ") + e.what());
        log(detail);
        error_line(detail);
    } catch (...) {
        outcome.end = RunEnd::failed;
        const std::string detail = diagnostic_entry(request, "未知异常", "未知错误");
        log("采集异常: 未知错误");
        log(detail);
        error_line(detail);
    }

    // Always put the output back.
    if (tee)
        replace_stdout_buffer(restore_to);
    own_console.reset();

    const std::optional<ImportReport> after = last_import();
    if (after && after->imports != (before ? before->imports : 0))
        outcome.upload = after;
    return outcome;
}

DetachedWorkers& collection_workers()
{
    static DetachedWorkers workers;
    return workers;
}

} // namespace censhuo::platform_windows
