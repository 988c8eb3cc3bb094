#include "base/backoffice/dataup.h"

#include "base/util/console.h"
#include "base/modules/module_registry.h"
#include "base/modules/module_entries.h"
#include "base/util/pause.h"
#include "base/util/settings.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>
#include <typeinfo>

namespace censhuo::dataup {

namespace {

constexpr int kFindAttempts = 3;
constexpr int kPreviewLines = 5;

void write_trace(const std::string& where, const std::exception_ptr& failure)
{
    censhuo::write_trace("dataup " + where, failure);
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits compared as text, so that a count of any length cannot overflow.
bool all_zero(const std::string& digits)
{
    return digits.find_first_not_of('0') == std::string::npos;
}

// A count as a number; nothing when it has more digits than any batch could have
// lines (so a sum of two never overflows).
std::optional<std::uint64_t> small_count(const std::string& digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return 0;
    if (digits.size() - first > 15)
        return std::nullopt;
    return std::stoull(digits.substr(first));
}

void print_preview(const std::string& text)
{
    const auto lines = split_lines(text);
    console_line("准备导入的数据：");
    console_line(banner('-', 50));
    for (std::size_t i = 0; i < lines.size() && i < kPreviewLines; ++i)
        console_line(lines[i]);
    if (lines.size() > kPreviewLines)
        console_line("... 还有 " + std::to_string(lines.size() - kPreviewLines) + " 条数据");
    console_line(banner('-', 50));
    console_line("本次共导入 " + std::to_string(state().dingno.size()) + " 条数据");
    console_line("使用店铺名称: " + state().shopname);
}

// Searches for an element up to three times; the lines name what is looked for.
// A page or browser that has closed does not come back, so its failure ends the
// search at once.
Element find_with_retries(BrowserPage& page, const Locator& locator, const std::string& missing_line,
                          const std::string& error_prefix)
{
    for (int k = 1; k <= kFindAttempts; ++k) {
        try {
            Element found = page.find(locator, 5);
            if (found)
                return found;
            console_line(missing_line + "，尝试 " + std::to_string(k) + "/" +
                         std::to_string(kFindAttempts));
        } catch (const TargetClosedError&) {
            throw;
        } catch (const std::exception& e) {
            console_line(error_prefix + e.what());
        }
        pause(2);
    }
    return {};
}

// Types the text; when that fails, fills the text area by script. False when
// both ways failed.
bool enter_text(BrowserPage& page, Element& textarea, const std::string& text)
{
    console_line("找到数据输入框，正在输入数据...");
    try {
        textarea.clear();
        pause(1);
        textarea.input(text);
        console_line("数据输入完成");
        pause(1);
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("输入数据时出错: ") + e.what());
    }
    try {
        page.run_js(detail::fill_script(text));
        console_line("使用JavaScript方式输入成功");
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("JavaScript方式输入也失败: ") + e.what());
        return false;
    }
}

// Steps from the click to the reading of the result page. From the click on the
// batch may have reached the back office, so a failure here is never reported as
// a plain failure: the operator is told to check before uploading again.
ImportStatus submit_and_read(BrowserPage& page, Element& button, std::size_t lines_sent)
{
    try {
        console_line("找到提交按钮，正在点击...");
        detail::mark_form_page(page);
        button.click();
        console_line("已点击提交按钮，等待导入结果...");
        safe_wait_page_stable(page, 4);
        console_line("正在获取导入结果...");
        const auto html = safe_get_html(page);
        const auto outcome = detail::read_import_result(html, detail::probe_result_page(page), lines_sent);
        state().last_success_count = outcome.success_count;
        state().last_failure_count = outcome.failure_count;
        console_line(outcome.line);
        if (outcome.count_gap_line)
            console_line(*outcome.count_gap_line);
        if (outcome.status == ImportStatus::uncertain)
            console_line(detail::kMaybeImported);
        return outcome.status;
    } catch (...) {
        console_line("提交数据时出错: " + censhuo::failure_text(std::current_exception()));
        console_line(detail::kMaybeImported);
        return ImportStatus::uncertain;
    }
}

// Closes an upload's own tab however the upload ends.
struct OwnTab {
    std::shared_ptr<BrowserPage> tab;
    ~OwnTab()
    {
        if (!tab)
            return;
        try {
            tab->close();
        } catch (...) {
            // A browser that has gone took the tab with it.
        }
    }
};

// Steps 1 to 8 of an upload on a logged-in page; with a turn, in a tab of its own.
ImportStatus upload(BrowserPage& service_page, UploadTurn* turn)
{
    if (state().dingno.empty()) {
        console_line("没有数据需要处理");
        return ImportStatus::done;
    }
    const std::string url = endpoint("service_origin").value_or("") + "/batch_input.php";
    console_line("正在访问: " + url);
    OwnTab own;
    if (turn)
        own.tab = service_page.new_tab(url);
    else
        service_page.get(url);
    BrowserPage& page = own.tab ? *own.tab : service_page;
    console_line("等待页面加载...");
    safe_wait_page_stable(page, 3);

    const std::string text = format_batch_data();
    print_preview(text);

    Element textarea = find_with_retries(page, by_id("batch_data"), "未找到textarea元素",
                                         "查找textarea时出错: ");
    if (!textarea) {
        console_line("错误：未找到数据输入框");
        return ImportStatus::failed;
    }
    if (!enter_text(page, textarea, text))
        return ImportStatus::failed;

    Element button = find_with_retries(page, attr_equals("value", "开始导入"), "未找到提交按钮",
                                       "查找提交按钮时出错: ");
    if (!button) {
        console_line("错误：未找到提交按钮");
        return ImportStatus::failed;
    }
    if (turn) {
        turn->wait();
        // A tab in the background takes a mouse click only after a long delay.
        try {
            page.run_cdp("Page.bringToFront");
        } catch (const std::exception&) {
            // The click still goes through, only later.
        }
    }
    // The back office counts the lines of the text, not the records: a value
    // holding a line feed makes two lines.
    return submit_and_read(page, button, split_lines(text).size());
}

// Set on the import form's document just before the click: a result page
// replaces that document, so a probe that still finds the mark sees the form.
constexpr const char* kFormMark = "__censhuoImportForm";

} // namespace

namespace {
thread_local State* t_state = nullptr;
} // namespace

State& state()
{
    if (t_state)
        return *t_state;
    static State s;
    return s;
}

ThreadState::ThreadState() : previous_(t_state)
{
    own_.among_others = true;
    t_state = &own_;
}

namespace {
struct TurnQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t next_ticket = 0;
    std::uint64_t serving = 0;      // the oldest turn that has not ended
    std::set<std::uint64_t> ended;  // later turns that ended before it
};
TurnQueue& turns()
{
    static TurnQueue q;
    return q;
}

// The service browser's login goes one at a time: the first upload logs in,
// the others then find the browser logged in.
std::mutex& service_login_mutex()
{
    static std::mutex m;
    return m;
}
} // namespace

UploadTurn::UploadTurn()
{
    TurnQueue& q = turns();
    std::lock_guard lock(q.mutex);
    ticket_ = q.next_ticket++;
}

UploadTurn::~UploadTurn()
{
    TurnQueue& q = turns();
    {
        std::lock_guard lock(q.mutex);
        q.ended.insert(ticket_);
        while (q.ended.erase(q.serving))
            ++q.serving;
    }
    q.changed.notify_all();
}

void UploadTurn::wait()
{
    TurnQueue& q = turns();
    std::unique_lock lock(q.mutex);
    if (q.serving == ticket_)
        return;
    lock.unlock();
    console_line("等待其他店铺上传完成后再上传...");
    lock.lock();
    q.changed.wait(lock, [&] { return q.serving == ticket_; });
}

ThreadState::~ThreadState() { t_state = previous_; }

ImportReport last_import()
{
    const State& s = state();
    ImportReport r;
    r.imports = s.imports;
    r.success = s.last_success_count;
    r.failure = s.last_failure_count;
    r.confirmed = s.last_import == ImportStatus::done;
    r.maybe_imported = s.last_import == ImportStatus::uncertain;
    return r;
}

void set_vorn_account(const std::string& username, const std::string& password)
{
    state().vorn_username = username;
    state().vorn_password = password;
    console_line("已设置vorn账号: " + username);
}

void set_shop_name(const std::string& name)
{
    state().shopname = name;
    console_line("已设置店铺名称: " + name);
}

std::string format_batch_data()
{
    const State& s = state();
    std::string text;
    // Values go out unchanged: the import format has no escape. A value holding
    // ";;" or a line feed gives lines with the wrong number of fields, which the
    // back office refuses, so the run reports failures instead of a success.
    // at(): lists of unequal length fail as a step instead of reading past the end.
    for (std::size_t i = 0; i < s.kuaidino.size(); ++i) {
        if (i)
            text += '\n';
        text += upload_line(s.kuaidino.at(i), s.dingno.at(i), s.tuireason.at(i), s.tuitime.at(i), s.shopname);
    }
    return text;
}

void safe_wait_page_stable(BrowserPage& page, double wait_time)
{
    pause(wait_time);
    try {
        page.wait_loaded();
    } catch (const std::exception&) {
        // A page between two documents is no reason to stop: the HTML read retries.
    }
    pause(1);
}

std::optional<std::string> safe_get_html(BrowserPage& page, int max_retries, double retry_delay)
{
    for (int k = 1; k <= max_retries; ++k) {
        safe_wait_page_stable(page, 1);
        try {
            return page.html();
        } catch (const ContextLostError& e) {
            const std::string what = e.what();
            if (k < max_retries) {
                console_line("页面刷新错误，" + number_text(retry_delay) + "秒后重试 (尝试 " +
                             std::to_string(k) + "/" + std::to_string(max_retries) + ")");
                pause(retry_delay);
                continue;
            }
            console_line("获取页面HTML失败: " + what);
            throw;
        }
    }
    return std::nullopt;
}

std::optional<bool> process_page_data(std::vector<Field> page_dingno,
                                      std::vector<Field> page_tuitime,
                                      std::vector<Field> page_kuaidino,
                                      std::vector<Field> page_tuireason)
{
    State& s = state();
    s.dingno = std::move(page_dingno);
    s.tuitime = std::move(page_tuitime);
    s.kuaidino = std::move(page_kuaidino);
    s.tuireason = std::move(page_tuireason);
    return main(true);
}

namespace {

// The service browser's login, found by name like every other module's entry: the
// uploader needs only this one call of it. An absent module or entry is a failed
// login (the registry has said which).
std::pair<bool, std::shared_ptr<BrowserPage>> service_login(const std::string& username, const std::string& password)
{
    ModulePtr module = ModuleRegistry::instance().import_module_safe(entries::vorn02_cli_login.module);
    if (!module)
        return {false, nullptr};
    auto login = module->entry(entries::vorn02_cli_login);
    if (!login) {
        console_line(std::string("模块 ") + entries::vorn02_cli_login.module + " 中没有入口 " +
                     entries::vorn02_cli_login.name);
        return {false, nullptr};
    }
    return login(username, password, false, true);
}

} // namespace

std::optional<bool> main(bool is_from_caller)
{
    State& s = state();
    // Taken first: the submits go in the order the uploads began.
    std::optional<UploadTurn> turn;
    if (s.among_others)
        turn.emplace();
    // Until the batch is on its way, any end of this upload means nothing was sent.
    s.last_import = ImportStatus::failed;
    ++s.imports;
    s.last_success_count.reset();
    s.last_failure_count.reset();
    std::pair<bool, std::shared_ptr<BrowserPage>> login;
    if (is_from_caller) {
        if (s.vorn_username.empty() || s.vorn_password.empty()) {
            console_line("错误: 未设置vorn账号密码，无法登录");
            return std::nullopt;
        }
        console_line("正在使用vorn账号 " + s.vorn_username + " 登录...");
        const std::lock_guard one_login(service_login_mutex());
        login = service_login(s.vorn_username, s.vorn_password);
        if (!login.first || !login.second) {
            console_line("登录失败");
            return std::nullopt;
        }
    } else {
        console_line("正在执行登录...");
        login = service_login(test_setting("TEST_VORN_USERNAME").value_or(""),
                              test_setting("TEST_VORN_PASSWORD").value_or(""));
        if (!login.first || !login.second) {
            console_line("登录失败，程序退出");
            return std::nullopt;
        }
    }
    console_line("登录成功，继续执行后续操作...");

    const std::shared_ptr<BrowserPage> page = login.second;
    const bool result = detail::upload_on_page(*page, turn ? &*turn : nullptr);

    // The caller's run leaves page and shared browser open; its caller closes them.
    if (!is_from_caller) {
        try {
            page->close();
            console_line("浏览器已关闭");
        } catch (...) {
        }
    }
    return result;
}

namespace detail {

bool upload_on_page(BrowserPage& page, UploadTurn* turn)
{
    // A failure that reaches here came before the submit: nothing was sent.
    ImportStatus status = ImportStatus::failed;
    try {
        status = upload(page, turn);
    } catch (...) {
        const auto failure = std::current_exception();
        console_line("程序执行出错: " + censhuo::failure_text(failure));
        write_trace("main", failure);
    }
    state().last_import = status;
    return status == ImportStatus::done;
}

void mark_form_page(BrowserPage& page)
{
    try {
        page.run_js(std::string("window.") + kFormMark + " = true; true");
    } catch (const std::exception&) {
        // Without the mark a result page that never came reads as one without counts.
    }
}

std::optional<ResultPage> probe_result_page(BrowserPage& page)
{
    nlohmann::json v;
    try {
        v = page.run_js(std::string(
                            "(function(){var nav=null;try{nav=performance.getEntriesByType('navigation')[0]||null;}"
                            "catch(e){}"
                            "return {href:String(location.href),ready:String(document.readyState),"
                            "status:(nav&&typeof nav.responseStatus==='number'&&nav.responseStatus>0)?"
                            "nav.responseStatus:null,form:window.") +
                        kFormMark + "===true};})()");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!v.is_object())
        return std::nullopt;
    ResultPage p;
    if (v.contains("href") && v["href"].is_string())
        p.href = v["href"].get<std::string>();
    if (v.contains("ready") && v["ready"].is_string())
        p.ready_state = v["ready"].get<std::string>();
    if (v.contains("status") && v["status"].is_number_integer())
        p.status = v["status"].get<int>();
    p.form_still_shown = v.contains("form") && v["form"].is_boolean() && v["form"].get<bool>();
    return p;
}

std::pair<std::optional<std::string>, std::optional<std::string>> import_counts(const std::string& html)
{
    return {count_after(html, "成功："), count_after(html, "失败：")};
}

std::optional<std::string> count_after(const std::string& html, const std::string& marker)
{
    for (std::size_t at = html.find(marker); at != std::string::npos;
         at = html.find(marker, at + 1)) {
        std::size_t begin = at + marker.size();
        std::size_t end = begin;
        while (end < html.size() && is_digit(html[end]))
            ++end;
        if (end > begin)
            return html.substr(begin, end - begin);
    }
    return std::nullopt;
}

namespace {

// Only counts read from the page make an import a success: a page without them
// (an error status, the browser's error page, a page still loading, other
// wording) is a failure, and since the batch was submitted it may still have
// been imported, so such a page is reported as uncertain rather than refused.
ImportOutcome classify_import_result(const std::optional<std::string>& html,
                                     const std::optional<ResultPage>& page)
{
    const std::string success_marker = "成功：";
    const std::string failure_marker = "失败：";
    const std::string text = html.value_or("");
    const auto [success, failure] = import_counts(text);
    const std::string counts = " - 成功: " + success.value_or("未知") + "条, 失败: " + failure.value_or("未知") + "条";
    using S = ImportStatus;

    if (success && failure) {
        if (!all_zero(*success) && all_zero(*failure))
            return {"✅ 导入完成" + counts, S::done};
        return {"❌ 导入未全部成功" + counts, S::failed};
    }
    // Failures on the page are failures, whatever else it lacks.
    if (failure && !all_zero(*failure))
        return {"❌ 导入未全部成功" + counts, S::failed};

    if (page) {
        if (page->status && *page->status >= 400) {
            const std::string status = std::to_string(*page->status);
            // A refused request imported nothing; a server error may have stopped half-way.
            if (*page->status < 500)
                return {"❌ 导入失败：vorn 后台拒绝了提交的数据 (HTTP " + status + ")", S::failed};
            return {"❌ 导入失败：vorn 后台出错 (HTTP " + status + ")", S::uncertain};
        }
        if (page->href.rfind("chrome-error:", 0) == 0)
            return {"❌ 导入失败：提交后浏览器显示错误页面，无法连接 vorn 后台", S::uncertain};
        if (page->form_still_shown)
            return {"❌ 提交后没有得到导入结果页面：页面仍是导入页面", S::uncertain};
        if (!page->ready_state.empty() && page->ready_state != "complete")
            return {"❌ 导入结果页面仍在加载，无法读取导入结果", S::uncertain};
    }
    if (text.empty())
        return {"❌ 无法获取导入结果页面", S::uncertain};
    if (text.find(success_marker) != std::string::npos || text.find(failure_marker) != std::string::npos)
        return {"❌ 无法确认导入结果" + counts, S::uncertain};
    return {"❌ 导入结果页面上没有可读取的成功和失败条数", S::uncertain};
}

} // namespace

ImportOutcome read_import_result(const std::optional<std::string>& html,
                                 const std::optional<ResultPage>& page, std::optional<std::size_t> lines_sent)
{
    ImportOutcome outcome = classify_import_result(html, page);
    const std::string text = html.value_or("");
    outcome.success_count = count_after(text, "成功：");
    outcome.failure_count = count_after(text, "失败：");
    if (lines_sent && outcome.success_count && outcome.failure_count) {
        const auto success = small_count(*outcome.success_count);
        const auto failure = small_count(*outcome.failure_count);
        const std::string sent = std::to_string(*lines_sent);
        std::string gap;
        if (!success || !failure)
            gap = "比发送的行数多得多";
        else if (*success + *failure > *lines_sent)
            gap = "比发送的多出 " + std::to_string(*success + *failure - *lines_sent) + " 条";
        else if (*success + *failure < *lines_sent) {
            gap = "另有 " + std::to_string(*lines_sent - *success - *failure) + " 条没有结果";
        }
        if (!gap.empty()) {
            outcome.count_gap_line = "❌ 导入条数对不上：发送 " + sent + " 条，成功 " + *outcome.success_count +
                                     " 条，失败 " + *outcome.failure_count + " 条，" + gap +
                                     "；请在 vorn 后台核对本次导入的数据";
            outcome.status = ImportStatus::uncertain;
        }
    }
    return outcome;
}

std::string fill_script(const std::string& text)
{
    // ASCII-only JSON keeps every quote, backslash, control character and line
    // separator escaped; invalid UTF-8 becomes U+FFFD rather than failing.
    const std::string literal =
        nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    return "(function(){var el=document.getElementById('batch_data');"
           "if(!el){return false;}"
           "el.value=" + literal + ";"
           "el.dispatchEvent(new Event('input',{bubbles:true}));"
           "return true;})()";
}

} // namespace detail

} // namespace censhuo::dataup

namespace censhuo::modules {

void register_dataup(Module& module)
{
    module.add(entries::set_vorn_account, &dataup::set_vorn_account);
    module.add(entries::set_shop_name, &dataup::set_shop_name);
    module.add(entries::format_batch_data, &dataup::format_batch_data);
    module.add(entries::process_page_data, &dataup::process_page_data);
    module.add(entries::dataup_main, &dataup::main);
    module.add(entries::last_import, &dataup::last_import);
    module.add(entries::safe_wait_page_stable, &dataup::safe_wait_page_stable);
    module.add(entries::safe_get_html, &dataup::safe_get_html);
}

} // namespace censhuo::modules
