/*
 * Runs the collection of the saved shop accounts from the command line. main_entry parses the
 * arguments, loads the vorn login and the saved settings, then walks the platforms in a fixed
 * order, pdd before dy. For a chosen platform with accounts it builds one request and hands it to
 * run_series with the account list, so the platforms take turns while accounts within one may run
 * at once. The rows of all series are gathered and decide the exit status together.
 */
#include "base/run/collect_command.h"

#include "base/accounts/account_store.h"
#include "base/accounts/saved_login.h"
#include "base/modules/module_entries.h"
#include "base/platform/files.h"
#include "base/run/collection_series.h"
#include "base/run/run_context.h"
#include "base/run/series_settings.h"
#include "base/util/console.h"
#include "base/util/paths.h"

#include <cstdlib>

namespace censhuo::collect_command {

namespace {
// Does nothing; its address is what counts, as store_folder uses it to find the module that holds
// this code.
void store_folder_anchor() {}

bool whole_number(const std::string& text, int& value)
{
    // At most three digits pass, so stoi can neither overflow nor throw: "12" gives 12 and "007"
    // gives 7, while "", "-1", "1.5" and "1000" are refused.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return true;
}
} // namespace

std::string usage_line() { return "用法: censhuo_collect [--platform pdd|dy|all] [--parallel K] [--skip-uploaded]"; }

std::string help_text()
{
    return usage_line() +
           "\n"
           "采集所有已保存的店铺账号（账号窗口保存的账号），使用已保存的 vorn 登录，结束时打印汇总表。\n"
           "  --platform pdd|dy|all  采集的平台（默认 all：拼多多和抖音）\n"
           "  --parallel K           同时采集店铺数，1 到 " +
           std::to_string(platform_windows::kMaxParallel) +
           "（默认使用保存的设置）\n"
           "  --skip-uploaded        跳过已上传记录\n"
           "  --help                 显示本说明\n"
           "退出状态: 0 所有账号采集完成; 1 有账号登录失败; 2 有账号上传失败; 3 有账号上传结果待核对;\n"
           "  4 有账号采集不完整或异常; 5 有账号需要人工登录; 6 没有已保存的 vorn 登录或店铺账号;\n"
           "  2 也表示参数错误（同时打印用法）; 130/143 被 Ctrl+C 或 SIGTERM 停止。";
}

// Returns at the first argument it can't accept, without Arguments, so a caller must test the
// optional before using it. An option's value is taken by advancing i, which keeps the loop from
// reading it again as an option.
Parsed parse_arguments(const std::vector<std::string>& args)
{
    Arguments a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (arg == "--skip-uploaded") {
            a.skip_uploaded = true;
        } else if (arg == "--platform") {
            if (i + 1 >= args.size())
                return {std::nullopt, "--platform 缺少取值"};
            const std::string& v = args[++i];
            if (v == "pdd")
                a.dy = false;
            else if (v == "dy")
                a.pdd = false;
            else if (v != "all")
                return {std::nullopt, "未知平台: " + v};
        } else if (arg == "--parallel") {
            int k = 0;
            if (i + 1 >= args.size())
                return {std::nullopt, "--parallel 缺少取值"};
            // whole_number must be tested first, because k stays 0 until it succeeds. It has also
            // advanced i by then, so args[i] in the message is the refused value.
            if (!whole_number(args[++i], k) || k < 1 || k > platform_windows::kMaxParallel)
                return {std::nullopt, "--parallel 必须是 1 到 " + std::to_string(platform_windows::kMaxParallel) +
                                          " 的整数: " + args[i]};
            a.parallel = k;
        } else {
            return {std::nullopt, "未知参数: " + arg};
        }
    }
    return {a, {}};
}

std::filesystem::path store_folder()
{
    // A variable that is set but empty counts as unset.
    if (const char* folder = std::getenv("CENSHUO_ACCOUNT_FOLDER"); folder && *folder)
        return folder;
    if (is_packaged())
        return executable_dir();
    const auto module = platform::module_path_of(reinterpret_cast<const void*>(&store_folder_anchor));
    return module.empty() ? executable_dir() : module.parent_path();
}

int main_entry(const std::vector<std::string>& args)
{
    const Parsed parsed = parse_arguments(args);
    if (!parsed.arguments) {
        error_line("❌ " + parsed.error);
        error_line(usage_line());
        return kUsageStatus;
    }
    const Arguments& a = *parsed.arguments;
    // Help is answered before the login and the account stores are read, so it works with nothing
    // saved. A bad argument still wins: "--help --bad" ends with the usage line.
    if (a.help) {
        console_line(help_text());
        return 0;
    }

    const auto [vorn_user, vorn_password] = load_login_info();
    if (vorn_user.empty() || vorn_password.empty()) {
        console_line("❌ 没有已保存的 vorn 登录，请先在桌面程序中登录 vorn 账号");
        return kNothingToRunStatus;
    }
    const series::Settings settings = series::load_settings();
    platform_windows::SeriesOptions options;
    options.parallel = a.parallel.value_or(settings.parallel);
    options.unattended_login_minutes = settings.unattended_login_minutes;
    options.echo_to_console = true;

    struct Platform {
        bool chosen;
        const char* name;
        const char* store;
        Entry<entries::RunEntry> run;
    };
    const Platform platforms[] = {{a.pdd, "拼多多", "pddaccounts.pkl", entries::pdd_run},
                                  {a.dy, "抖音", "dyaccounts.pkl", entries::dy_run}};
    std::vector<platform_windows::SeriesRow> all_rows;
    bool any = false;
    for (const Platform& p : platforms) {
        // The stop is tested for each platform, so a stop during the first series keeps the second
        // from starting.
        if (!p.chosen || run::current().stop.stop_requested())
            continue;
        const auto accounts = account_store::load_accounts_or_empty(store_folder() / p.store);
        std::vector<platform_windows::SeriesAccount> series;
        for (const std::string& name : accounts.names()) {
            // A name without a password stays in the series with an empty one instead of being
            // dropped.
            const std::string* password = accounts.password(name);
            series.push_back({name, password ? *password : std::string()});
        }
        if (series.empty()) {
            console_line(std::string(p.name) + "：没有已保存的店铺账号");
            continue;
        }
        any = true;
        // The line shows how many can really run at once: with 8 allowed and 3 accounts it says 3.
        console_line("开始全部采集（" + std::string(p.name) + "）: 共 " + std::to_string(series.size()) +
                     " 个账号，同时采集 " + std::to_string(std::min<std::size_t>(options.parallel, series.size())) +
                     " 个");
        platform_windows::CollectionRequest base;
        base.run = p.run;
        base.window_title = "censhuo_collect";
        base.vorn_username = vorn_user;
        base.vorn_password = vorn_password;
        base.stop = run::current().stop;
        base.skip_uploaded = a.skip_uploaded;
        auto rows = platform_windows::run_series(base, series, [](const std::string&) {}, options);
        all_rows.insert(all_rows.end(), rows.begin(), rows.end());
    }
    // A platform without accounts is only reported above; the command ends here when no platform
    // had any.
    if (!any) {
        console_line("❌ 所选平台没有已保存的店铺账号");
        return kNothingToRunStatus;
    }
    return platform_windows::series_exit_status(all_rows);
}

} // namespace censhuo::collect_command
