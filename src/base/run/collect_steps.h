#pragma once
// Steps that the collectors and collection runs of every platform take alike:
// the banner blocks, the next-page step of a paging loop, and the run's shop
// name, upload and clean-up steps. What differs between the platforms (when a
// page counts as failed, when a loop stops, the texts of the lines) stays with
// each collector.

#include "base/browser/browser_page.h"
#include "base/run/collection_outcome.h"
#include "base/backoffice/return_batch.h"

#include <functional>
#include <optional>
#include <string>

namespace censhuo::collect {

// An empty line, a line of `width` "=", the title and the same line again.
void print_banner_block(int width, const std::string& title);

// ---- Paging ------------------------------------------------------------------

// How a next-page button's "class" attribute is tested for the word "disabled".
enum class DisabledTest {
    CaseSensitive, // "Disabled" does not count
    AnyCase,       // the attribute is lower-cased first
};

// True when the button's "class" attribute (an absent one counts as "") holds
// "disabled" under the given test. A failed read is the caller's failure.
bool button_disabled(const Element& button, DisabledTest test);

// Opens a list page. A page that does not load costs one console line and the
// collector goes on as it would on a page without lists: its wait for the list's
// response then counts the page as failed.
void open_list_page(BrowserPage& tab, const std::string& url);

// Opens a list page on the tab, waits 3 s, says the given line and starts the
// listener on the list's replies.
void open_list(BrowserPage& tab, const std::string& url, const std::string& listening_line,
               const std::string& filter);

// Clicks the list's tab named by its text when it shows within 3 s:
// "已点击'{label}'标签", else "无法找到'{label}'标签，尝试继续..." (the list is read
// as it stands).
void click_list_tab(BrowserPage& tab, const std::string& label);

// A list whose first reply has already gone out: "正在刷新页面...", a reload,
// 5 s, the given line, a scroll to the bottom and 3 s more (for the first page's
// reply).
void reload_list(BrowserPage& tab, const std::string& reloaded_line);

// Restarts the listener on the filter before the click, so that the next wait
// gets this click's response; then clicks, scrolls to the bottom and waits 3 s.
void turn_page(BrowserPage& tab, const std::string& filter, Element& button);

// ---- Collection run ------------------------------------------------------------

// The shop name handed on, and whether it is a stand-in rather than the shop's own.
struct ShopName {
    std::string name;
    bool stand_in = false;
};

// Reads the text of the first element that matches the XPath (default time-out),
// puts the prefix in front, prints "店铺名称: {name}" and hands the name on (an
// empty text leaves the bare prefix, a stand-in). When the element is missing or
// anything in this step fails it prints "无法获取店铺名称，继续执行..." and hands
// on the stand-in "生意好".
ShopName read_shop_name(BrowserPage& page, const std::string& xpath_expression, const std::string& prefix,
                        const std::function<void(const std::string&)>& set_shop_name);

// The upload of a batch that holds records: the two announcing lines, the call
// (among runs at once it takes its turn on the service browser: dataup::UploadTurn),
// and "✅ 所有数据上传完成" when the uploader confirmed the import or "❌ 数据上传失败"
// otherwise. A failure of the call prints "❌ 数据上传失败: {text}" and its trace on
// the error stream. Returns how the upload went.
collection::UploadState upload_batch(const ReturnBatch& batch, const UploadCall& process_page_data);

// The real uploader call: dataup's process_page_data, with whether the batch may
// have gone in and the counts its result page showed.
collection::UploadReport dataup_upload(const ReturnBatch& batch);

// An empty line and "正在关闭浏览器...", then quits the platform browser:
// "✅ {platform}浏览器已关闭", or "关闭{platform}浏览器时出错: {text}".
void quit_platform_browser(BrowserPage& page, const std::string& platform);

// "正在关闭 vorn 浏览器..." and the given close; its failure prints
// "关闭 vorn 浏览器时出错: {text}". Nothing in a run that shares the service
// browser with others at once (its series closes it at its end).
void close_vorn_browser(const std::function<void()>& close);

// The real close: the service browser module vornlogin02 found by name, its
// close_browser, else the browser it holds, else "未找到活动的 vorn 浏览器实例".
void close_vorn_browser_by_name();

// The run's last block: an empty line, 50 "=", "所有操作完成，程序退出", 50 "=".
void print_run_end();

// ---- Stop (common/stop_request.h) ----------------------------------------------

// The end of a run that a stop request ended at a safe point: quits the platform
// browser when there is one (the login quits its own when it is stopped), closes
// the service browser as a run's end does when close_vorn is given, and prints
// "采集已停止" last. Nothing more is collected or uploaded. The thread's stop
// token learns that the run took its stop path.
void stopped_end(BrowserPage* page, const std::string& platform, const std::function<void()>& close_vorn);

} // namespace censhuo::collect
