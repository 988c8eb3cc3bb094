#include "base/run/platform_run.h"

#include "base/backoffice/dataup.h"
#include "base/util/console.h"
#include "base/util/login_text.h"
#include "base/history/history_settings.h"
#include "base/history/shop_lease.h"
#include "base/util/settings.h"
#include "base/util/stop_request.h"

#include <utility>

namespace censhuo::run {

PlatformRun platform_run(history::Platform platform, std::string account_label, std::string name,
                         std::function<void(const std::string&, const std::string&)> set_vorn_account,
                         std::function<std::shared_ptr<BrowserPage>(const std::string&, const std::string&)> login)
{
    PlatformRun run;
    run.platform = platform;
    run.account_label = std::move(account_label);
    run.name = std::move(name);
    run.set_vorn_account = std::move(set_vorn_account);
    run.login = std::move(login);
    run.after_login = [](BrowserPage&) {
        console_line("登录成功，开始采集数据...");
        return !stop::requested();
    };
    return run;
}

ServiceDeps default_service_deps()
{
    ServiceDeps d;
    d.set_vorn_account = [](const std::string& u, const std::string& p) { dataup::set_vorn_account(u, p); };
    d.set_shop_name = [](const std::string& n) { dataup::set_shop_name(n); };
    d.process_page_data = &collect::dataup_upload;
    d.close_vorn_browser = &collect::close_vorn_browser_by_name;
    return d;
}

PlatformRun service_platform_run(
    const ServicePlatform& platform, const ServiceDeps& deps,
    std::function<std::shared_ptr<BrowserPage>(const std::string&, const std::string&)> login, ListsFn lists)
{
    PlatformRun run =
        platform_run(platform.platform, platform.account_label, platform.name, deps.set_vorn_account, std::move(login));
    run.read_shop_name = [xpath = platform.shop_name_xpath, label = platform.shop_prefix,
                          set = deps.set_shop_name](BrowserPage& page) {
        return collect::read_shop_name(page, xpath, label, set);
    };
    run.collect_lists = [lists = std::move(lists)](BrowserPage& page, collection::CollectionOutcome& outcome,
                                                   collect::RunRecord&,
                                                   const collect::ShopName&) { return lists(page, outcome); };
    run.upload = record_upload(deps.process_page_data);
    run.nothing_to_upload = platform.nothing_to_upload;
    run.close_vorn_browser = deps.close_vorn_browser;
    return run;
}

std::function<collection::UploadState(const ReturnBatch&, const collect::ShopName&, collect::RunRecord&)>
record_upload(collect::UploadCall process_page_data)
{
    return [process_page_data = std::move(process_page_data)](const ReturnBatch& batch,
                                                               const collect::ShopName& shop,
                                                               collect::RunRecord& record) {
        return record.upload(batch, shop.name, process_page_data);
    };
}

namespace {

// Before anything starts (a browser, the run's history): such a text would be
// typed key by key for many minutes. True when the run ends here.
bool refuse_accounts(const RunAccounts& accounts, collection::CollectionOutcome& outcome)
{
    if (const auto refused = login_text::refusal({{"店铺账号", accounts.username},
                                                  {"店铺密码", accounts.password},
                                                  {"vorn账号", accounts.vorn_username},
                                                  {"vorn密码", accounts.vorn_password}})) {
        console_line("❌ " + *refused);
        console_line("登录失败，程序退出");
        outcome.login_failed();
        return true;
    }
    return false;
}

// The accounts the run was given, and the vorn account handed to the uploader.
void take_accounts(const PlatformRun& platform, const RunAccounts& accounts)
{
    console_line("接收到的" + platform.account_label + "账号: " + accounts.username);
    if (!accounts.vorn_username.empty())
        console_line("接收到的vorn账号: " + accounts.vorn_username);
    if (!accounts.vorn_username.empty() && !accounts.vorn_password.empty()) {
        platform.set_vorn_account(accounts.vorn_username, accounts.vorn_password);
        console_line("已设置vorn账号密码到dataup模块");
    }
}

} // namespace

namespace {
RunReport run_through(const PlatformRun& platform, const RunAccounts& accounts);
} // namespace

RunReport run_collection(const PlatformRun& platform, const RunAccounts& accounts)
{
    RunReport report = run_through(platform, accounts);
    // The starter (a series) sums the account up as the collection tool would.
    if (const auto notes = current().notes)
        notes->exit_status = report.outcome.exit_status();
    return report;
}

namespace {

RunReport run_through(const PlatformRun& platform, const RunAccounts& accounts)
{
    RunReport report;
    collection::CollectionOutcome& outcome = report.outcome;
    if (refuse_accounts(accounts, outcome))
        return report;
    // The shop's lease in the shared database, held until the run ends (always given
    // with the SQLite history): a shop another workstation is collecting, or whose
    // lease cannot be asked for, is not collected, since both could import it.
    history::ShopLease lease(history::history_database(), platform.platform, accounts.username, {},
                             current().series_began);
    if (!lease.go()) {
        console_line(lease.line());
        switch (lease.state()) {
        case history::LeaseState::leased:
            outcome.not_collected("店铺正在由 " + lease.holder() + " 采集，已跳过");
            break;
        case history::LeaseState::collected:
            outcome.not_collected("店铺已由 " + lease.holder() + " 在本轮采集，已跳过");
            break;
        default:
            outcome.not_collected("无法连接共享数据库，未采集");
        }
        return report;
    }
    collect::RunRecord record(platform.platform, accounts.username, accounts.vorn_username);
    take_accounts(platform, accounts);

    console_line("正在登录" + platform.name + "商家后台...");
    std::shared_ptr<BrowserPage> page;
    try {
        page = platform.login(accounts.username, accounts.password);
    } catch (const stop::Stopped&) {
        // The login has quit its browser; nothing was collected.
        collect::stopped_end(nullptr, platform.name, platform.close_vorn_browser);
        record.finish(std::nullopt, std::nullopt, "采集已停止");
        return report;
    }
    if (!page) {
        console_line("登录失败，程序退出");
        outcome.login_failed();
        record.finish(std::nullopt, std::nullopt, outcome.result_text());
        return report;
    }

    // A stop at one of the run's safe points: what was collected stays with the
    // caller, nothing of it is uploaded.
    bool browser_quit = false;
    auto stop_here = [&](ReturnBatch collected) {
        collect::stopped_end(browser_quit ? nullptr : page.get(), platform.name, platform.close_vorn_browser);
        record.finish(std::nullopt, std::nullopt, "采集已停止");
        report.batch = std::move(collected);
        return std::move(report);
    };
    if (!platform.after_login(*page))
        return stop_here({});

    const collect::ShopName shop = platform.read_shop_name(*page);
    if (shop.stand_in)
        outcome.placeholder_shop_name(shop.name);
    record.shop_name(shop.name);

    CollectedLists lists = platform.collect_lists(*page, outcome, record, shop);
    if (lists.stopped)
        return stop_here(std::move(lists.collected));

    // Among runs at once the lists are all the run needs of the shop: its browser
    // goes now, and the series may start its next account while this batch waits
    // for its turn on the service browser.
    if (current().shares_service_browser && !platform.leaves_browser_open) {
        collect::quit_platform_browser(*page, platform.name);
        browser_quit = true;
    }
    if (const auto lists_read = current().lists_read)
        lists_read();

    if (!lists.batch.empty() || platform.upload_empty_batch) {
        // The last safe point: once the upload starts it runs to its end.
        if (stop::requested())
            return stop_here(std::move(lists.batch));
        if (lease.held()) {
            outcome.upload(platform.upload(lists.batch, shop, record));
            // Whatever the upload came to, the batch may be in the back office now.
            lease.mark_collected();
            if (record.skipped_all())
                outcome.uploaded_before();
        } else {
            // The connection that held the lease is gone: another workstation may
            // have the shop by now, so this batch stays here.
            console_line("❌ 与共享数据库的连接已断开，店铺 " + accounts.username + " 的租约已失效，本批数据未上传（避免重复导入）");
            outcome.not_collected("店铺租约已失效，本批数据未上传");
        }
    } else {
        console_line(platform.nothing_to_upload);
        lease.mark_collected();
    }

    if (platform.leaves_browser_open) {
        record.finish(lists.first_list, lists.second_list, outcome.result_text());
        report.batch = std::move(lists.batch);
        return report;
    }
    if (!browser_quit)
        collect::quit_platform_browser(*page, platform.name);
    collect::close_vorn_browser(platform.close_vorn_browser);
    record.finish(lists.first_list, lists.second_list, outcome.result_text());
    console_line(outcome.summary_line());
    collect::print_run_end();
    report.batch = std::move(lists.batch);
    return report;
}

} // namespace

int run_from_command_line(int argc, char** argv, const std::string& command, const std::vector<std::string>& notes,
                          const std::function<RunReport(const RunAccounts&)>& run)
{
    if (argc >= 3)
        return run({argv[1], argv[2], argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : ""}).outcome.exit_status();
    const std::string shown = argc > 0 && argv[0] ? argv[0] : command;
    console_line("使用方法: " + shown + " <用户名> <密码> [vorn用户名] [vorn密码]");
    for (const std::string& note : notes)
        console_line(note);
    console_line("测试模式...");
    return run({test_setting("TEST_USERNAME").value_or(""), test_setting("TEST_PASSWORD").value_or(""),
                test_setting("TEST_VORN_USERNAME").value_or(""), test_setting("TEST_VORN_PASSWORD").value_or("")})
        .outcome.exit_status();
}

} // namespace censhuo::run
