#include "base/shops/tb/tb_caiji02.h"

#include "base/run/run_record.h"
#include "base/run/collect_steps.h"
#include "base/util/console.h"
#include "base/util/json_read.h"
#include "base/modules/module_entries.h"
#include "base/modules/module_registry.h"
#include "base/util/pause.h"
#include "base/util/settings.h"
#include "base/util/stop_request.h"
#include "base/shops/tb/tb_login.h"
#include "base/backoffice/dataup.h"
#include "base/util/login_text.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <stdexcept>

namespace censhuo::tb_caiji02 {

using nlohmann::json;

namespace {

constexpr const char* kRefundListPath = "/home.htm/trade-platform/refund-list";
constexpr const char* kApiName = "mtop.alibaba.refundface2.disputeservice.qianniu.pc.disputelistv2";
constexpr const char* kApiPath = "/h5/mtop.alibaba.refundface2.disputeservice.qianniu.pc.disputelistv2/";

std::string setting(const char* key)
{
    auto value = require_endpoint(key);
    if (!value)
        throw std::runtime_error(std::string("未设置 ") + key);
    return *value;
}

// The shop name is the element's own text, not its children's (a seller level
// badge sits inside it): its text nodes joined as they are, then trimmed at the
// ends, so blanks next to a child element stay. Returns the name handed on, and
// whether it is not the shop's own: the stand-in, or an empty name.
collect::ShopName read_shop_name(BrowserPage& page, const RunDeps& deps)
{
    try {
        Element element = page.find(css("div[class*=\"shopName\"]"));
        if (!element)
            throw std::runtime_error("未找到店铺名称元素");
        std::string joined;
        for (const std::string& part : element.own_texts())
            joined += part;
        const std::string name = QString::fromStdString(joined).trimmed().toStdString();
        console_line("店铺名称: " + name);
        deps.set_shop_name(name);
        return {name, name.empty()};
    } catch (const std::exception&) {
        console_line("无法获取店铺名称，继续执行...");
        deps.set_shop_name("生意好");
        return {"生意好", true};
    }
}

// The "待商家收货" filter: the first of the page's known shapes that can be
// clicked. The last locator is not valid CSS for the browser, so it fails and
// counts as not found, like any other locator that fails.
void select_filter(BrowserPage& page)
{
    try {
        const Locator locators[] = {
            xpath("//span[contains(@class, \"next-radio-label\") and text()=\"待商家收货\"]"),
            xpath("//label[contains(text(), \"待商家收货\")]"),
            xpath("//span[contains(text(), \"待商家收货\")]"),
            css("span:contains(\"待商家收货\")"),
        };
        bool clicked = false;
        for (const Locator& locator : locators) {
            try {
                Element tab = page.find(locator);
                if (tab) {
                    tab.click();
                    clicked = true;
                }
            } catch (const std::exception&) {
            }
            if (clicked) {
                console_line("已点击'待商家收货'标签");
                break;
            }
        }
        if (!clicked)
            console_line("未找到'待商家收货'标签，使用当前默认筛选");
        pause(3);
    } catch (const std::exception& e) {
        console_line(std::string("点击'待商家收货'标签时出错: ") + e.what() + "，尝试继续...");
    }
}

// The first captured dispute list with a body, parsed; empty lists otherwise.
// The list is one page: read, or failed when no list came, the gateway refused
// the call or the parse failed.
ReturnBatch capture_disputes(BrowserPage& page, collection::ListTally& tally)
{
    try {
        pause(3);
        std::optional<json> body;
        page.listen_steps(15, [&](const NetworkItem& item) {
            if (item.url.find(kApiName) == std::string::npos)
                return true;
            console_line("找到目标API响应");
            if (item.response.body.is_null())
                return true;
            body = item.response.body;
            return false;
        });
        if (body && is_set(*body)) {
            console_line("API响应数据获取成功");
            ParsedDisputes parsed = parse_disputes(*body);
            if (parsed.complete && !reply_refused(*body))
                tally.page_read();
            else
                tally.page_failed();
            return std::move(parsed.batch);
        }
        console_line("未找到目标API响应");
    } catch (const std::exception& e) {
        console_line(std::string("获取API响应时出错: ") + e.what());
    }
    tally.page_failed();
    return {};
}

collection::UploadState upload(const ReturnBatch& batch, const RunDeps& deps, collect::RunRecord& record)
{
    using collection::UploadState;
    if (batch.dingno.empty()) {
        console_line("没有数据需要上传");
        return UploadState::not_run;
    }
    const std::string n = std::to_string(batch.dingno.size());
    try {
        UploadFn upload_fn = deps.find_upload ? deps.find_upload() : UploadFn();
        if (!upload_fn) {
            console_line("未找到批量上传函数，请检查dataup模块");
            return UploadState::not_run;
        }
        console_line("正在上传 " + n + " 条数据...");
        const std::optional<bool> ok = upload_fn(batch.dingno, batch.tuitime, batch.kuaidino, batch.tuireason);
        record.submitted(collection::UploadReport(ok));
        // An upload that reports failure is not announced as a success.
        if (ok && *ok) {
            console_line("成功上传 " + n + " 条数据");
            return UploadState::done;
        }
        console_line("上传数据到数据库时出错: 上传未成功");
    } catch (const std::exception& e) {
        console_line(std::string("上传数据到数据库时出错: ") + e.what());
    }
    return UploadState::failed;
}

UploadFn find_upload_by_name()
{
    auto module = ModuleRegistry::instance().import_module_safe(entries::upload_batch.module);
    if (!module)
        return {};
    if (auto fn = module->entry(entries::upload_batch))
        return fn;
    if (auto fn = module->entry(entries::upload_data))
        return fn;
    return {};
}

} // namespace

RunDeps default_deps()
{
    RunDeps d;
    d.set_vorn_account = [](const std::string& u, const std::string& p) { dataup::set_vorn_account(u, p); };
    d.login_tb = [](const std::string& u, const std::string& p) { return tb_login::login_tb(u, p); };
    d.set_shop_name = [](const std::string& n) { dataup::set_shop_name(n); };
    d.find_upload = &find_upload_by_name;
    return d;
}

namespace {

// The refund list filtered to "待商家收货", its one captured dispute list, kept in
// the history with the lines an upload would carry.
run::CollectedLists collect_lists(BrowserPage& page, collection::CollectionOutcome& outcome,
                                  collect::RunRecord& record, const collect::ShopName& shop)
{
    run::CollectedLists lists;
    page.listen_clear();
    console_line("开始监听API请求...");
    page.listen_start(setting("taobao_api_host") + kApiPath);

    select_filter(page);

    page.scroll_to_bottom();
    pause(2);
    console_line("等待API响应...");
    if (stop::requested()) {
        lists.stopped = true;
        return lists;
    }

    collection::ListTally tally;
    lists.batch = capture_disputes(page, tally);
    outcome.list_collected("售后数据", tally);
    outcome.records_kept(lists.batch.dingno.size());
    // Kept with the lines an upload would carry, so the operator can export them.
    record.collected(lists.batch, shop.name);
    lists.collected = lists.batch;
    // One list: the refunds waiting for the goods.
    lists.first_list = lists.batch.size();
    return lists;
}

} // namespace

RunReport run_collection(const RunDeps& deps, const std::string& username, const std::string& password,
                         const std::string& vorn_username, const std::string& vorn_password)
{
    run::PlatformRun platform =
        run::platform_run(history::Platform::tb, "淘宝", "淘宝", deps.set_vorn_account, deps.login_tb);
    platform.after_login = [](BrowserPage& page) {
        console_line("登录成功，开始采集售后数据...");
        collect::open_list_page(page, setting("taobao_seller_origin") + kRefundListPath);
        return stop::wait(5);
    };
    platform.read_shop_name = [&deps](BrowserPage& page) { return read_shop_name(page, deps); };
    platform.collect_lists = &collect_lists;
    platform.upload = [&deps](const ReturnBatch& batch, const collect::ShopName&, collect::RunRecord& record) {
        return upload(batch, deps, record);
    };
    // The uploader says itself when there is nothing to send.
    platform.upload_empty_batch = true;
    // A run that ends normally leaves the browser open for the operator, and the
    // run uses no service browser; a stopped one quits it, since nobody is left to
    // use its session.
    platform.leaves_browser_open = true;
    return run::run_collection(platform, {username, password, vorn_username, vorn_password});
}

RunResult load_accounts(const std::string& username, const std::string& password, const std::string& vorn_username,
                        const std::string& vorn_password)
{
    return run_collection(default_deps(), username, password, vorn_username, vorn_password).batch;
}

int main_entry(int argc, char** argv)
{
    std::string username, password, vorn_username, vorn_password;
    if (argc >= 3) {
        username = argv[1];
        password = argv[2];
        vorn_username = argc > 3 ? argv[3] : "";
        vorn_password = argc > 4 ? argv[4] : "";
    } else {
        console_line("警告: 未提供命令行参数，使用默认账号");
        username = test_setting("TEST_USERNAME").value_or("");
        password = test_setting("TEST_PASSWORD").value_or("");
    }
    const RunReport report = run_collection(default_deps(), username, password, vorn_username, vorn_password);
    if (!report.batch)
        return report.outcome.exit_status(); // the run has said "登录失败，程序退出" (or "采集已停止")
    if (stop::current().run_stopped())
        return report.outcome.exit_status(); // the run has said "采集已停止"; the caller gives the signal's status
    for (const std::string& line : final_report(*report.batch, report.outcome.statistics_lines()))
        console_line(line);
    console_line(report.outcome.summary_line());
    return report.outcome.exit_status();
}

} // namespace censhuo::tb_caiji02

namespace censhuo::modules {
void register_tb_caiji02(censhuo::Module& module)
{
    using namespace censhuo::tb_caiji02;
    module.add(entries::tb_load_accounts, [](const std::string& a, const std::string& p, const std::string& vu,
                                             const std::string& vp) { return load_accounts(a, p, vu, vp); });
    module.add(entries::tb_parse_refund_data, [](const nlohmann::json& data) { return parse_refund_data(data); });
}
} // namespace censhuo::modules
