#include "base/run/collection_run.h"

#include "base/run/run_context.h"
#include "base/util/console.h"
#include "base/modules/module_registry.h"
#include "base/backoffice/return_batch.h"
#include "base/run/tee_logger.h"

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

AccountRun run_collection(const CollectionRequest& request, const LogFunc& log)
{
    AccountRun outcome;
    // The run's own stop and options; a series it belongs to stays marked.
    run::RunContext context = run::current();
    context.stop = request.stop;
    context.options.skip_uploaded = request.skip_uploaded;
    const run::Scope scope(std::move(context));
    const std::optional<ImportReport> before = last_import();

    // Remember what to put back, make the tee and install it.
    std::streambuf* current = std::cout.rdbuf();
    std::streambuf* restore_to = current ? current : discarding_buffer();
    TeeLogger tee(log, current);
    replace_stdout_buffer(&tee);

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
            tee.flush();
            outcome.records = result ? result->size() : 0;
            if (request.stop.run_stopped()) {
                outcome.end = RunEnd::stopped;
                log("账号 " + request.account + " 采集已停止");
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
    replace_stdout_buffer(restore_to);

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
