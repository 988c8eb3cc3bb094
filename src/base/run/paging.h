#pragma once
// The one paging loop of every list collector: one captured list response per
// page, then the next page, until the list says it ended, the next page cannot
// be reached, or a stop request comes between two pages. What differs between
// the lists (the page's title line, when a missing or refused reply ends the
// list, how records are read, how the next page is found) comes in a ListPaging.
//
// The loop keeps the ListTally of the list: every page read or failed, and a
// failure that ends the loop (the page in hand, or the next one that could not
// be reached, was not read; the pages after it were never asked for).

#include "base/browser/browser_page.h"
#include "base/run/collection_outcome.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>

namespace censhuo::run {

// What a page's reply made of the list.
enum class PageStep {
    next,       // the page was read: go on to the next page
    failed,     // the page's reply was refused: count it failed, go on to the next page
    last,       // the page was read and was the list's last
    end_failed, // the page failed and ends the list
};

struct ListPaging {
    // The title line of page p ("========== 采集售后数据 - 第 1 页 ==========").
    std::function<std::string(int)> title;
    // No reply within 10 s for page p: what the list does (may throw, which ends
    // the loop as a failure with the error line).
    std::function<PageStep(int)> no_reply;
    // The reply of page p: reads its records into the collector's batch and says them.
    std::function<PageStep(const nlohmann::json&, int)> read;
    // Optional: after a page was read and counted, whether it was the list's last
    // (PageStep::last) or not (PageStep::next). A failure here ends the loop as a
    // failure after the page itself was counted as read.
    std::function<PageStep(const nlohmann::json&, int)> last_page;
    // After a stop-free pause of 2 s: finds the next page and turns to it, saying
    // so; false ends the list (the hook says why; a page it could not reach is its
    // failed page). p is the page number, raised when the page was turned.
    std::function<bool(BrowserPage&, int&, collection::ListTally&)> turn;
    // The start of the line that ends the loop on a failure ("处理过程中出现异常: ").
    std::string failure_line;
    // When set, the failure's trace also goes to the error stream under this name.
    std::string trace_name;
};

struct PagingEnd {
    int pages = 1;        // the number of the last page asked for
    bool stopped = false; // a stop request ended the paging between two pages
};

PagingEnd page_through(BrowserPage& tab, const ListPaging& list, collection::ListTally& tally);

// The usual turn of a list whose next-page button is found by one locator: no
// button or a disabled one ends the list with the given line; else "{turning}{p+1}
// 页..." and a click that waits for that page's reply (collect::turn_page).
struct NextButton {
    Locator locator;
    bool disabled_any_case = false; // "Disabled" counts too
    std::string filter;             // the listener filter of the list's replies
    std::string no_button;          // "未找到下一页按钮，停止采集"
    std::string last_page;          // "已到达最后一页，采集完成"
    std::string turning;            // "正在跳转到第 "
};
std::function<bool(BrowserPage&, int&, collection::ListTally&)> turn_by_button(NextButton button);

} // namespace censhuo::run
