/*
 * Runs a paged list through its hooks: wait for a captured reply, let a hook judge it, tally it,
 * pause, then turn the page. The page number sits in the returned PagingEnd, and the turn hook
 * raises it by reference. A standard exception from a hook or the tab ends the paging here and
 * does not reach the caller.
 */
#include "base/run/paging.h"

#include "base/run/collect_steps.h"
#include "base/util/console.h"
#include "base/util/stop_request.h"

#include <exception>
#include <utility>

namespace censhuo::run {

PagingEnd page_through(BrowserPage& tab, const ListPaging& list, collection::ListTally& tally)
{
    PagingEnd end;
    int& p = end.pages;
    try {
        for (;;) {
            console_line("");
            console_line(list.title(p));
            auto item = tab.listen_wait(10);
            PageStep step = item ? list.read(item->response.body, p) : list.no_reply(p);
            if (step == PageStep::next || step == PageStep::last)
                tally.page_read();
            else
                tally.page_failed();
            // Runs after the tally, so a throw here leaves the page counted as read. It
            // dereferences item, so a no_reply hook paired with last_page must not return next.
            if (step == PageStep::next && list.last_page)
                step = list.last_page(item->response.body, p);
            // A plain failed step passes through and still turns the page.
            if (step == PageStep::last || step == PageStep::end_failed)
                break;
            // Between two pages: a stop takes effect here.
            if (!stop::wait(2)) {
                end.stopped = true;
                break;
            }
            if (!list.turn(tab, p, tally))
                break;
        }
    } catch (const std::exception& e) {
        console_line(list.failure_line + e.what());
        if (!list.trace_name.empty())
            write_trace(list.trace_name, std::current_exception());
        // If turning from page 3 throws, page 3 stays read and this counts page 4 as failed.
        tally.page_failed();
    }
    return end;
}

std::function<bool(BrowserPage&, int&, collection::ListTally&)> turn_by_button(NextButton button)
{
    return [button = std::move(button)](BrowserPage& tab, int& p, collection::ListTally&) {
        Element next = tab.find(button.locator);
        if (!next) {
            console_line(button.no_button);
            return false;
        }
        const auto test =
            button.disabled_any_case ? collect::DisabledTest::AnyCase : collect::DisabledTest::CaseSensitive;
        if (collect::button_disabled(next, test)) {
            console_line(button.last_page);
            return false;
        }
        console_line(button.turning + std::to_string(p + 1) + " 页...");
        // Raised before the click, so PagingEnd names the requested page even if turn_page throws.
        ++p;
        collect::turn_page(tab, button.filter, next);
        return true;
    };
}

} // namespace censhuo::run
