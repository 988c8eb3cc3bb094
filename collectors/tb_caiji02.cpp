#include "collectors/tb_caiji02.h"

#include "collectors/run_record.h"
#include "collectors/collect_steps.h"
#include "common/console.h"
#include "common/json_read.h"
#include "common/login_text.h"
#include "common/module_entries.h"
#include "common/module_registry.h"
#include "common/pause.h"
#include "common/settings.h"
#include "common/stop_request.h"
#include "logins/tb_login.h"
#include "service/dataup.h"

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
// badge sits inside it). Returns the name handed on, and whether it is not the
// shop's own: the stand-in, or an empty name.
struct ShopName {
    std::string name;
    bool stand_in = false;
};
ShopName read_shop_name(BrowserPage& page, const RunDeps& deps)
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

RunReport run_collection(const RunDeps& deps, const std::string& username, const std::string& password,
                         const std::string& vorn_username, const std::string& vorn_password)
{
    RunReport report;
    collection::CollectionOutcome& outcome = report.outcome;
    // Before anything starts (a browser, the run's history): such a text would be
    // typed key by key for many minutes.
    if (const auto refused = login_text::refusal({{"店铺账号", username}, {"店铺密码", password},
                                                  {"vorn账号", vorn_username}, {"vorn密码", vorn_password}})) {
        console_line("❌ " + *refused);
        console_line("登录失败，程序退出");
        outcome.login_failed();
        return report;
    }
    collect::RunRecord record(history::Platform::tb, username, vorn_username);
    console_line("接收到的淘宝账号: " + username);
    if (!vorn_username.empty())
        console_line("接收到的vorn账号: " + vorn_username);
    if (!vorn_username.empty() && !vorn_password.empty()) {
        deps.set_vorn_account(vorn_username, vorn_password);
        console_line("已设置vorn账号密码到dataup模块");
    }

    console_line("正在登录淘宝商家后台...");
    std::shared_ptr<BrowserPage> page;
    try {
        page = deps.login_tb(username, password);
    } catch (const stop::Stopped&) {
        // The login has quit its browser. The run uses no service browser.
        collect::stopped_end(nullptr, "淘宝", {});
        record.finish(std::nullopt, std::nullopt, "采集已停止");
        return report;
    }
    if (!page) {
        console_line("登录失败，程序退出");
        outcome.login_failed();
        record.finish(std::nullopt, std::nullopt, outcome.result_text());
        return report;
    }
    // A run that ends normally leaves the browser open; a stopped one quits it,
    // since nobody is left to use its session.
    auto stop_here = [&](ReturnBatch collected) {
        collect::stopped_end(page.get(), "淘宝", {});
        record.finish(std::nullopt, std::nullopt, "采集已停止");
        report.batch = std::move(collected);
        return std::move(report);
    };

    console_line("登录成功，开始采集售后数据...");
    page->get(setting("taobao_seller_origin") + kRefundListPath);
    if (!stop::wait(5))
        return stop_here({});

    const ShopName shop = read_shop_name(*page, deps);
    if (shop.stand_in)
        outcome.placeholder_shop_name(shop.name);
    record.shop_name(shop.name);

    page->listen_clear();
    console_line("开始监听API请求...");
    page->listen_start(setting("taobao_api_host") + kApiPath);

    select_filter(*page);

    page->scroll_to_bottom();
    pause(2);
    console_line("等待API响应...");
    if (stop::requested())
        return stop_here({});

    collection::ListTally tally;
    ReturnBatch batch = capture_disputes(*page, tally);
    outcome.list_collected("售后数据", tally);
    outcome.records_kept(batch.dingno.size());
    // Kept with the lines an upload would carry, so the operator can export them.
    record.collected(batch, shop.name);
    // The last safe point before the upload.
    if (stop::requested())
        return stop_here(std::move(batch));
    outcome.upload(upload(batch, deps, record));
    // One list: the refunds waiting for the goods.
    record.finish(batch.size(), std::nullopt, outcome.result_text());
    report.batch = std::move(batch);
    return report;
}

RunResult load_accounts_with(const RunDeps& deps, const std::string& username, const std::string& password,
                             const std::string& vorn_username, const std::string& vorn_password)
{
    return run_collection(deps, username, password, vorn_username, vorn_password).batch;
}

RunResult load_accounts(const std::string& username, const std::string& password, const std::string& vorn_username,
                        const std::string& vorn_password)
{
    return load_accounts_with(default_deps(), username, password, vorn_username, vorn_password);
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
