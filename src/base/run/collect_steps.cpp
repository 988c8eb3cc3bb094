#include "base/run/collect_steps.h"

#include "base/run/run_context.h"

#include "base/util/console.h"
#include "base/modules/module_entries.h"
#include "base/modules/module_registry.h"
#include "base/util/pause.h"
#include "base/backoffice/dataup.h"
#include "base/util/stop_request.h"

#include <cctype>
#include <exception>
#include <stdexcept>

namespace censhuo::collect {

void print_banner_block(int width, const std::string& title)
{
    console_line("");
    console_line(banner('=', width));
    console_line(title);
    console_line(banner('=', width));
}

// The test is a plain substring search, so "is-disabled-x" counts as well. "btn Disabled" gives
// true under AnyCase and false under CaseSensitive.
bool button_disabled(const Element& button, DisabledTest test)
{
    std::string cls = button.attr("class").value_or("");
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of non-ASCII text can be.
    if (test == DisabledTest::AnyCase) {
        for (char& c : cls)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return cls.find("disabled") != std::string::npos;
}

void open_list_page(BrowserPage& tab, const std::string& url)
{
    // Only NavigationError is absorbed; another exception reaches the caller.
    try {
        tab.get(url);
    } catch (const NavigationError& e) {
        console_line(std::string("⚠️ 列表页面打开失败: ") + e.what());
    }
}


// The listener starts after the page has opened and the pause has passed, so it misses replies
// that came earlier; reload_list makes the page ask again.
void open_list(BrowserPage& tab, const std::string& url, const std::string& listening_line,
               const std::string& filter)
{
    open_list_page(tab, url);
    pause(3);
    console_line(listening_line);
    tab.listen_start(filter);
}

void click_list_tab(BrowserPage& tab, const std::string& label)
{
    // A missing tab is thrown as an error so that it ends in the same catch as a failed click.
    try {
        Element tab_label = tab.find(text_contains(label), 3);
        if (!tab_label)
            throw std::runtime_error("未找到标签");
        tab_label.click();
        console_line("已点击'" + label + "'标签");
    } catch (const std::exception&) {
        console_line("无法找到'" + label + "'标签，尝试继续...");
    }
}

// Starts no listener itself: it counts on one already running, for example from open_list, to
// catch the replies the reload brings.
void reload_list(BrowserPage& tab, const std::string& reloaded_line)
{
    console_line("正在刷新页面...");
    tab.reload();
    pause(5);
    console_line(reloaded_line);
    tab.scroll_to_bottom();
    pause(3);
}

void turn_page(BrowserPage& tab, const std::string& filter, Element& button)
{
    tab.listen_start(filter);
    button.click();
    tab.scroll_to_bottom();
    pause(3);
}

ShopName read_shop_name(BrowserPage& page, const std::string& xpath_expression, const std::string& prefix,
                        const std::function<void(const std::string&)>& set_shop_name)
{
    ShopName shop;
    try {
        Element name = page.find(xpath(xpath_expression));
        if (!name)
            throw std::runtime_error("未找到店铺名称元素");
        const std::string text = name.text();
        shop = {prefix + text, text.empty()};
        console_line("店铺名称: " + shop.name);
        set_shop_name(shop.name);
    } catch (const std::exception&) {
        console_line("无法获取店铺名称，继续执行...");
        shop = {"生意好", true};
        set_shop_name(shop.name);
    }
    return shop;
}

collection::UploadState upload_batch(const ReturnBatch& batch, const UploadCall& process_page_data)
{
    console_line("");
    console_line("开始上传 " + std::to_string(batch.size()) + " 条数据到 vorn 系统...");
    console_line("正在处理数据...");
    try {
        // An upload that has started runs to its end: the vorn login it types must
        // not take a late stop request for its own.
        run::RunContext unstoppable = run::current();
        // The copy keeps the rest of the run's context and drops just the stop. It stays in force
        // until the try block is left.
        unstoppable.stop = {};
        const run::Scope upload_scope(std::move(unstoppable));
        const collection::UploadState state = process_page_data(batch).state();
        // An uncertain upload prints the failure line too, so the returned state is what tells it
        // from a failed one.
        console_line(state == collection::UploadState::done ? "✅ 所有数据上传完成" : "❌ 数据上传失败");
        return state;
    } catch (const std::exception& e) {
        console_line(std::string("❌ 数据上传失败: ") + e.what());
        write_trace("upload", std::current_exception());
        return collection::UploadState::failed;
    }
}

collection::UploadReport dataup_upload(const ReturnBatch& batch)
{
    const auto result = dataup::process_page_data(batch.dingno, batch.tuitime, batch.kuaidino, batch.tuireason);
    // The last_ fields describe the latest import, so they are read after process_page_data has
    // returned.
    const dataup::State& s = dataup::state();
    collection::UploadReport report(result, s.last_import == dataup::ImportStatus::uncertain);
    report.success_count = s.last_success_count;
    report.failure_count = s.last_failure_count;
    return report;
}

void quit_platform_browser(BrowserPage& page, const std::string& platform)
{
    console_line("");
    console_line("正在关闭浏览器...");
    try {
        page.quit();
        console_line("✅ " + platform + "浏览器已关闭");
    } catch (const std::exception& e) {
        console_line("关闭" + platform + "浏览器时出错: " + e.what());
    }
}

void close_vorn_browser(const std::function<void()>& close)
{
    if (run::current().shares_service_browser)
        return;
    console_line("正在关闭 vorn 浏览器...");
    try {
        close();
    } catch (const std::exception& e) {
        console_line(std::string("关闭 vorn 浏览器时出错: ") + e.what());
    }
}

// Throws when the module can't be loaded; called through close_vorn_browser, that becomes a
// console line.
void close_vorn_browser_by_name()
{
    auto module = ModuleRegistry::instance().import_module_safe(entries::close_browser.module);
    if (!module)
        throw std::runtime_error(std::string("无法加载模块 ") + entries::close_browser.module);
    if (auto close = module->entry(entries::close_browser)) {
        close();
        console_line("✅ vorn 浏览器已关闭");
        return;
    }
    // Reached only when the module has no close entry. An empty browser falls through to the last
    // line.
    if (auto global = module->entry(entries::global_browser)) {
        if (auto browser = global()) {
            browser->quit();
            console_line("✅ vorn 浏览器已关闭");
            return;
        }
    }
    console_line("未找到活动的 vorn 浏览器实例");
}

void print_run_end()
{
    console_line("");
    console_line(banner('=', 50));
    console_line("所有操作完成，程序退出");
    console_line(banner('=', 50));
}

// Both closing steps catch standard exceptions, so a browser that fails to close that way does not
// keep note_stopped from being called.
void stopped_end(BrowserPage* page, const std::string& platform, const std::function<void()>& close_vorn)
{
    if (page)
        quit_platform_browser(*page, platform);
    // An empty function leaves the vorn browser alone; passed on, it would throw when called and
    // print a closing error.
    if (close_vorn)
        close_vorn_browser(close_vorn);
    stop::current().note_stopped();
    console_line("采集已停止");
}

} // namespace censhuo::collect
