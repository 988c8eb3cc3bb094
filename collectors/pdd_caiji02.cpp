#include "collectors/pdd_caiji02.h"

#include "common/console.h"
#include "common/json_read.h"
#include "common/module_registry.h"
#include "common/pause.h"
#include "common/settings.h"
#include "logins/pdd_login.h"
#include "service/dataup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace censhuo::pdd_caiji02 {

using nlohmann::json;

// ---- Collectors ------------------------------------------------------------

namespace {

constexpr const char* kNextButton =
    "//li[contains(@class, \"PGT_next\") or @data-testid=\"beast-core-pagination-next\"]";

struct Kind {
    const char* path;
    const char* preview_time;
    const char* preview_reason;
    std::function<Record(const json&)> map;
};

std::string listener_filter(const char* path)
{
    auto origin = require_endpoint("pdd_origin");
    if (!origin)
        throw std::runtime_error("未设置 pdd_origin");
    return origin_host(*origin) + path;
}

void print_banner(const std::string& name)
{
    console_line("");
    console_line(banner('=', 60));
    console_line("开始采集" + name + "...");
    console_line(banner('=', 60));
}

void add_record(ReturnBatch& batch, const Record& r)
{
    batch.add(r.dingno, r.tuitime, r.kuaidino, r.tuireason);
}

// The paging loop shared by both collectors: one captured list response per
// page, then the next-page button until it is missing or disabled.
ReturnBatch paging_loop(BrowserPage& tab, const std::string& name, const std::string& filter,
                        const Kind& kind)
{
    ReturnBatch totals;
    int p = 1;
    try {
        for (;;) {
            console_line("");
            console_line("========== 采集" + name + " - 第 " + std::to_string(p) + " 页 ==========");

            auto item = tab.listen_wait(10);
            if (!item)
                throw std::runtime_error("第 " + std::to_string(p) + " 页在 10 秒内没有收到数据响应");
            const json& body = item->response.body;
            if (!body.is_object())
                throw std::runtime_error("响应不是JSON对象: " + body.dump().substr(0, 200));

            if (is_set(read(body, "success"))) {
                auto result = read_or(body, "result", json::object());
                if (!result || !result->is_object())
                    throw std::runtime_error("响应的 result 不是对象: " +
                                             (result ? result->dump().substr(0, 200) : std::string("null")));
                auto list = read_or(*result, "list", json::array());
                if (!list || !list->is_array())
                    throw std::runtime_error("响应的 result.list 不是列表");

                ReturnBatch page_batch;
                for (const json& record : *list) {
                    Record r = kind.map(record);
                    add_record(totals, r);
                    add_record(page_batch, r);
                }
                const std::size_t n = list->size();
                console_line("第 " + std::to_string(p) + " 页采集到 " + std::to_string(n) + " 条记录");
                for (std::size_t i = 0; i < std::min<std::size_t>(5, page_batch.size()); ++i) {
                    console_line("  订单号: " + field_text(page_batch.dingno[i]) + ", " +
                                 kind.preview_time + field_text(page_batch.tuitime[i]) +
                                 ", 快递单号: " + field_text(page_batch.kuaidino[i]) + ", " +
                                 kind.preview_reason + field_text(page_batch.tuireason[i]));
                }
                if (n > 5)
                    console_line("  ... 还有 " + std::to_string(n - 5) + " 条记录");
                console_line("当前累计采集: " + std::to_string(totals.size()) + " 条数据");
            } else {
                console_line("请求失败或数据无效");
            }

            pause(2);
            Element next = tab.find(xpath(kNextButton));
            if (!next) {
                console_line("未找到下一页按钮，停止采集");
                break;
            }
            std::string cls = next.attr("class").value_or("");
            if (cls.find("disabled") != std::string::npos) {
                console_line("已到达最后一页，采集完成");
                break;
            }
            console_line("正在跳转到第 " + std::to_string(p + 1) + " 页...");
            ++p;
            // Restarted before the click so that the next wait gets this click's response.
            tab.listen_start(filter);
            next.click();
            tab.scroll_to_bottom();
            pause(3);
        }
    } catch (const std::exception& e) {
        console_line(std::string("处理过程中出现异常: ") + e.what());
    }
    console_line("");
    console_line(name + "采集完成！共采集 " + std::to_string(p) + " 页，总计 " +
                 std::to_string(totals.size()) + " 条数据");
    return totals;
}

const Kind& after_sales_kind()
{
    static const Kind kind{"/mercury/mms/afterSales/queryList", "申请时间: ", "售后原因: ",
                           [](const json& r) { return map_after_sales_record(r); }};
    return kind;
}

const Kind& intercept_kind()
{
    static const Kind kind{"/cambridge/api/express/intercept/queryInterceptOrderList", "时间: ",
                           "原因: ", [](const json& r) { return map_intercept_record(r); }};
    return kind;
}

} // namespace

ReturnBatch collect_after_sales_data(BrowserPage& tab, const std::string& collect_type_name)
{
    const Kind& kind = after_sales_kind();
    print_banner(collect_type_name);
    const std::string filter = listener_filter(kind.path);
    tab.listen_start(filter);
    try {
        Element tab_label = tab.find(text_contains("退货待处理"), 3);
        if (!tab_label)
            throw std::runtime_error("not found");
        tab_label.click();
        console_line("已点击'退货待处理'标签");
    } catch (const std::exception&) {
        console_line("无法找到'退货待处理'标签，尝试继续...");
    }
    tab.scroll_to_bottom();
    pause(3);
    return paging_loop(tab, collect_type_name, filter, kind);
}

ReturnBatch collect_intercept_data(BrowserPage& tab, const std::string& collect_type_name)
{
    const Kind& kind = intercept_kind();
    print_banner(collect_type_name);
    const std::string filter = listener_filter(kind.path);
    tab.listen_start(filter);
    console_line("正在刷新页面...");
    tab.reload();
    pause(5);
    console_line("页面刷新完成，开始采集数据...");
    tab.scroll_to_bottom();
    pause(3);
    return paging_loop(tab, collect_type_name, filter, kind);
}

// ---- Collection run --------------------------------------------------------

namespace {

void trace(const char* where, const std::exception& e)
{
    error_line(std::string("Traceback (") + where + "): " + typeid(e).name() + ": " + e.what());
}

void close_vorn_browser_by_name()
{
    auto module = ModuleRegistry::instance().import_module_safe("vornlogin02");
    if (!module)
        throw std::runtime_error("无法加载模块 vornlogin02");
    if (auto close = module->entry<void()>("close_browser")) {
        close();
        console_line("✅ vorn 浏览器已关闭");
        return;
    }
    if (auto global = module->entry<std::shared_ptr<BrowserPage>()>("_global_browser")) {
        if (auto browser = global()) {
            browser->quit();
            console_line("✅ vorn 浏览器已关闭");
            return;
        }
    }
    console_line("未找到活动的 vorn 浏览器实例");
}

std::shared_ptr<BrowserPage> open_tab(BrowserPage& page, const char* path)
{
    auto origin = require_endpoint("pdd_origin");
    if (!origin)
        throw std::runtime_error("未设置 pdd_origin");
    auto tab = page.new_tab(*origin + path);
    if (!tab)
        throw std::runtime_error(std::string("无法打开标签页: ") + path);
    return tab;
}

// One list tab: open, collect, append, close. The count is set as soon as the
// collector returns, so a failed close does not hide the records.
void collect_tab(BrowserPage& page, const char* path,
                 const std::function<ReturnBatch(BrowserPage&)>& collect, ReturnBatch& merged,
                 std::size_t& count, const char* closed_line, const char* error_prefix)
{
    try {
        auto tab = open_tab(page, path);
        pause(3);
        ReturnBatch got = collect(*tab);
        count = got.size();
        merged.append(got);
        tab->close();
        console_line(closed_line);
    } catch (const std::exception& e) {
        console_line(std::string(error_prefix) + e.what());
        trace(error_prefix, e);
    }
}

} // namespace

RunDeps default_deps()
{
    RunDeps d;
    d.set_vorn_account = [](const std::string& u, const std::string& p) { dataup::set_vorn_account(u, p); };
    d.login_pdd = [](const std::string& u, const std::string& p) { return pdd_login::login_pdd(u, p); };
    d.set_shop_name = [](const std::string& n) { dataup::set_shop_name(n); };
    d.collect_after_sales = [](BrowserPage& tab) { return collect_after_sales_data(tab, "售后数据"); };
    d.collect_intercept = [](BrowserPage& tab) { return collect_intercept_data(tab, "拦截件数据"); };
    d.process_page_data = [](const ReturnBatch& b) {
        return dataup::process_page_data(b.dingno, b.tuitime, b.kuaidino, b.tuireason);
    };
    d.close_vorn_browser = &close_vorn_browser_by_name;
    return d;
}

RunResult load_accounts_with(const RunDeps& deps, const std::string& username,
                             const std::string& password, const std::string& vorn_username,
                             const std::string& vorn_password)
{
    console_line("接收到的pdd账号: " + username);
    if (!vorn_username.empty())
        console_line("接收到的vorn账号: " + vorn_username);
    if (!vorn_username.empty() && !vorn_password.empty()) {
        deps.set_vorn_account(vorn_username, vorn_password);
        console_line("已设置vorn账号密码到dataup模块");
    }

    console_line("正在登录拼多多商家后台...");
    std::shared_ptr<BrowserPage> page = deps.login_pdd(username, password);
    if (!page) {
        console_line("登录失败，程序退出");
        return std::nullopt;
    }
    console_line("登录成功，开始采集数据...");

    try {
        Element name_el = page->find(
            xpath("//div[@class=\"user-name-name\"]/span[@class=\"user-name-text\"]"));
        if (!name_el)
            throw std::runtime_error("未找到店铺名称元素");
        std::string shop = "pdd" + name_el.text();
        console_line("店铺名称: " + shop);
        deps.set_shop_name(shop);
    } catch (const std::exception&) {
        console_line("无法获取店铺名称，继续执行...");
        deps.set_shop_name("生意好");
    }

    ReturnBatch merged;
    std::size_t after_count = 0;
    std::size_t intercept_count = 0;

    collect_tab(*page, "/aftersales/aftersale_list", deps.collect_after_sales, merged, after_count,
                "售后数据采集标签页已关闭", "采集售后数据时出错: ");
    pause(3);
    collect_tab(*page, "/orders/interceptExpress?msfrom=mms_sidenav&activeKey=-1",
                deps.collect_intercept, merged, intercept_count, "拦截件数据采集标签页已关闭",
                "采集拦截件数据时出错: ");

    const std::size_t total = merged.size();
    console_line("");
    console_line(banner('=', 60));
    console_line("所有数据采集完成！");
    console_line("售后数据: " + std::to_string(after_count) + " 条");
    console_line("拦截件数据: " + std::to_string(intercept_count) + " 条");
    console_line("总计: " + std::to_string(total) + " 条数据");
    console_line(banner('=', 60));

    if (total > 0) {
        console_line("");
        console_line("开始上传 " + std::to_string(total) + " 条数据到 vorn 系统...");
        console_line("正在处理数据...");
        try {
            std::optional<bool> ok = deps.process_page_data(merged);
            console_line(ok && *ok ? "✅ 所有数据上传完成" : "❌ 数据上传失败");
        } catch (const std::exception& e) {
            console_line(std::string("❌ 数据上传失败: ") + e.what());
            trace("upload", e);
        }
    } else {
        console_line("没有采集到任何数据，跳过上传");
    }

    console_line("");
    console_line("正在关闭浏览器...");
    try {
        page->quit();
        console_line("✅ 拼多多浏览器已关闭");
    } catch (const std::exception& e) {
        console_line(std::string("关闭拼多多浏览器时出错: ") + e.what());
    }

    console_line("正在关闭 vorn 浏览器...");
    try {
        deps.close_vorn_browser();
    } catch (const std::exception& e) {
        console_line(std::string("关闭 vorn 浏览器时出错: ") + e.what());
    }

    console_line("");
    console_line(banner('=', 50));
    console_line("所有操作完成，程序退出");
    console_line(banner('=', 50));
    return merged;
}

RunResult load_accounts(const std::string& username, const std::string& password,
                        const std::string& vorn_username, const std::string& vorn_password)
{
    return load_accounts_with(default_deps(), username, password, vorn_username, vorn_password);
}

RunResult pddopen(const std::string& account, const std::string& password,
                  const std::string& vorn_username, const std::string& vorn_password)
{
    return load_accounts(account, password, vorn_username, vorn_password);
}

int main_entry(int argc, char** argv)
{
    if (argc >= 3) {
        load_accounts(argv[1], argv[2], argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "");
        return 0;
    }
    const std::string command = argc > 0 && argv[0] ? argv[0] : "pdd_caiji02";
    console_line("使用方法: " + command + " <用户名> <密码> [vorn用户名] [vorn密码]");
    console_line("说明：程序会自动采集普通售后和拦截件两种数据，并一起上传到vorn系统");
    console_line("");
    console_line("测试模式...");
    load_accounts(test_setting("TEST_USERNAME").value_or(""), test_setting("TEST_PASSWORD").value_or(""),
                  test_setting("TEST_VORN_USERNAME").value_or(""),
                  test_setting("TEST_VORN_PASSWORD").value_or(""));
    return 0;
}

} // namespace censhuo::pdd_caiji02

namespace censhuo::modules {
void register_pdd_caiji02(censhuo::Module& module)
{
    using namespace censhuo::pdd_caiji02;
    module.add<RunEntry>("pddopen", [](const std::string& a, const std::string& p,
                                       const std::string& vu, const std::string& vp) {
        return pddopen(a, p, vu, vp);
    });
    module.add<RunEntry>("load_accounts", [](const std::string& a, const std::string& p,
                                             const std::string& vu, const std::string& vp) {
        return load_accounts(a, p, vu, vp);
    });
    module.add<ReturnBatch(BrowserPage&, const std::string&)>("collect_after_sales_data",
                                                              &collect_after_sales_data);
    module.add<ReturnBatch(BrowserPage&, const std::string&)>("collect_intercept_data",
                                                            &collect_intercept_data);
}
} // namespace censhuo::modules
