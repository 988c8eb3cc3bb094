/*
 * Serves small fixed pages and JSON replies for driving a browser against known behaviour. Control
 * runs from the mounted GET handler to handle_testsite, which picks a page function by exact path;
 * the page functions build HTML through one shared wrapper and paste numbers from the query into
 * the scripts. The server keeps no state between requests: page counters, click logs and reload
 * counts live in the browser, and the list page gets its rows by calling back to the JSON path.
 */
#include "sim/testsite/testsite.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace censhuo::sim {

namespace {

using json = nlohmann::json;

// Text that does not start with a number, or a number too large for int, gives the fallback
// instead of an exception. std::stoi stops at the first non-digit, so "12abc" counts as 12. The
// range is left to the caller, which clamps where it matters.
int int_param(const httplib::Request& req, const char* name, int fallback)
{
    if (!req.has_param(name))
        return fallback;
    try {
        return std::stoi(req.get_param_value(name));
    } catch (...) {
        return fallback;
    }
}

// Title and body go in unescaped, so callers pass only fixed markup and values they have turned
// into numbers or taken as a port.
void html(httplib::Response& res, const std::string& title, const std::string& body)
{
    res.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" +
                        body + "</body></html>",
                    "text/html; charset=utf-8");
}

// The host of the request without its port, and the port.
std::string request_port(const httplib::Request& req)
{
    // Only the text after the last colon is returned: "localhost:8123" gives "8123", and a host
    // without a colon gives "80", the HTTP default.
    std::string host = req.get_header_value("Host");
    auto colon = host.rfind(':');
    return colon == std::string::npos ? std::string("80") : host.substr(colon + 1);
}

// The table starts empty and the script fills it with load(1). Each reply sets the page variable,
// so a click on the button asks for the page after the one last received, not after the one last
// requested. On the last page the button gets both the disabled attribute and a "disabled" class.
void list_page(const httplib::Request& req, httplib::Response& res)
{
    int pages = std::max(1, int_param(req, "pages", 3));
    int delay = std::max(0, int_param(req, "delay_ms", 0));
    html(res, "列表", R"(
<h1>售后列表</h1>
<table id="rows"><tbody></tbody></table>
<div class="pager"><span id="current">第 0 页</span>
<button id="next" class="next-btn">下一页</button></div>
<div style="height:1500px"></div>
<script>
const pages = )" + std::to_string(pages) + R"(, delay = )" + std::to_string(delay) + R"(;
let page = 0;
async function load(k) {
  const r = await fetch('/api/list?page=' + k + '&pages=' + pages + '&delay_ms=' + delay);
  const data = await r.json();
  page = data.page;
  const body = document.querySelector('#rows tbody');
  body.innerHTML = '';
  for (const item of data.items) {
    const tr = document.createElement('tr');
    tr.textContent = item.order;
    body.appendChild(tr);
  }
  document.getElementById('current').textContent = '第 ' + page + ' 页';
  const next = document.getElementById('next');
  if (data.has_next) { next.removeAttribute('disabled'); next.className = 'next-btn'; }
  else { next.setAttribute('disabled', 'disabled'); next.className = 'next-btn disabled'; }
}
document.getElementById('next').addEventListener('click', () => load(page + 1));
load(1);
</script>)");
}

void list_api(const httplib::Request& req, httplib::Response& res)
{
    // The page is not limited by the page count: page=5 with pages=3 still returns rows P5-1 to
    // P5-3, with has_next false.
    int page = std::max(1, int_param(req, "page", 1));
    int pages = std::max(1, int_param(req, "pages", 3));
    int delay = std::max(0, int_param(req, "delay_ms", 0));
    // The wait holds the server thread that answers this request, so slow lists running in
    // parallel each occupy one thread.
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    json items = json::array();
    for (int i = 1; i <= 3; ++i)
        items.push_back({{"order", "P" + std::to_string(page) + "-" + std::to_string(i)}, {"reason", "不想要了"}});
    json body = {{"page", page}, {"pages", pages}, {"items", items}, {"has_next", page < pages}};
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void frame_page(const httplib::Request& req, httplib::Response& res)
{
    // The second frame reuses the port of this request, so it reaches the same server under
    // another host name. The differing host makes it a separate origin when the outer page is
    // opened under, say, localhost.
    std::string port = request_port(req);
    html(res, "框架", R"(
<p id="outer">外层页面</p>
<div style="margin:40px 0 0 60px"><iframe id="same" src="/frame_inner" width="400" height="200"></iframe></div>
<div style="margin:20px 0 0 120px"><iframe id="cross" src="http://frame.localhost:)" + port +
                         R"(/frame_inner" width="400" height="200"></iframe></div>)");
}

void frame_inner(const httplib::Request&, httplib::Response& res)
{
    // The counter rises only for trusted clicks; a click dispatched by script rewrites the same
    // number. The button's margin, added to the frame's own offset in the outer page, makes frame
    // coordinates differ from page coordinates.
    html(res, "内层", R"(
<span id="inner_text">框架内文字</span>
<input id="inner_input">
<button id="inner_btn" style="margin:30px">内部按钮</button>
<span id="inner_clicks">0</span>
<span id="inner_typed"></span>
<script>
let n = 0;
// The field's value after each trusted input event: what a person typed.
document.getElementById('inner_input').addEventListener('input', e => {
  if (e.isTrusted) document.getElementById('inner_typed').textContent = e.target.value;
});
document.getElementById('inner_btn').addEventListener('click', e => {
  if (e.isTrusted) n++;
  document.getElementById('inner_clicks').textContent = String(n);
});
</script>)");
}

void late_page(const httplib::Request& req, httplib::Response& res)
{
    // Seconds, fractions allowed: delay=0.5 becomes a 500 ms timer below. Text that is no number
    // keeps the 3. The page itself is answered at once; the wait runs in the browser.
    double delay = 3;
    if (req.has_param("delay")) {
        try {
            delay = std::stod(req.get_param_value("delay"));
        } catch (...) {
        }
    }
    html(res, "迟到", R"(
<p>等待中</p>
<script>
setTimeout(() => {
  const d = document.createElement('div');
  d.id = 'late';
  d.textContent = '迟到的元素';
  document.body.appendChild(d);
}, )" + std::to_string(static_cast<int>(delay * 1000)) + R"();
</script>)");
}

void elements_page(const httplib::Request&, httplib::Response& res)
{
    // The login button's text sits in a nested span, so the button has no text of its own, and a
    // click on the span bubbles up to the listener. Clicks are logged as id and trust, such as
    // "far:true", and the input's events as type and value. The tall spacer puts the far button
    // well down the page, so reaching it takes scrolling.
    html(res, "元素", R"(
<form id="login">
  <input name="name" id="user" value="旧值">
  <input name="pass" type="password" placeholder="请输入短信验证码 6 位">
  <button type="button" id="login_btn"><span>登录</span></button>
</form>
<div class="box info-error">账号密码不匹配</div>
<p id="own">第一段<b>粗体</b>  第二段  <i>斜体</i></p>
<script>const hidden_text = '只在脚本里';</script>
<div id="tail" data-role="tail-marker">尾部文字</div>
<div id="hidden" style="display:none">看不见</div>
<div id="log"></div>
<div style="height:3000px"></div>
<button id="far">远处按钮</button>
<script>
window.clicks = [];
for (const id of ['login_btn', 'far', 'hidden'])
  document.getElementById(id).addEventListener('click', e => window.clicks.push(id + ':' + e.isTrusted));
window.events = [];
for (const t of ['input', 'change'])
  document.getElementById('user').addEventListener(t, e => window.events.push(t + ':' + e.target.value));
</script>)");
}

void textarea_page(const httplib::Request&, httplib::Response& res)
{
    // The raw string passes the \n in split to the browser as an escape; in an ordinary literal it
    // would become a real line break and end the script's quoted string. A trailing line feed
    // counts as a further line: "a" plus a line feed gives 2.
    html(res, "文本框", R"(
<textarea id="ta" rows="10" cols="60"></textarea>
<span id="lines">0</span>
<script>
document.getElementById('ta').addEventListener('input', e => {
  const v = e.target.value;
  document.getElementById('lines').textContent = v ? String(v.split('\n').length) : '0';
});
</script>)");
}

void reloading_page(const httplib::Request& req, httplib::Response& res)
{
    int times = std::max(0, int_param(req, "times", 3));
    // The remaining count is kept in sessionStorage, which survives a reload in the same tab. With
    // times=3 the loads see 3, 2, 1 and 0, and the fourth shows the settled element. A stored
    // count wins over the query, and removing it at the end lets the next visit start afresh.
    html(res, "自刷新", R"(
<p id="state">刷新中</p>
<script>
const left = Number(sessionStorage.getItem('left') ?? )" + std::to_string(times) + R"();
if (left > 0) {
  sessionStorage.setItem('left', String(left - 1));
  setTimeout(() => location.reload(), 300);
} else {
  sessionStorage.removeItem('left');
  const d = document.createElement('div');
  d.id = 'settled';
  d.textContent = '刷新完毕';
  document.body.appendChild(d);
}
</script>)");
}

} // namespace

// Paths are compared whole and the method is not looked at. On false the response has not been
// touched, so the caller can still answer it.
bool handle_testsite(const httplib::Request& req, httplib::Response& res)
{
    const std::string& p = req.path;
    if (p == "/list") {
        list_page(req, res);
    } else if (p == "/api/list") {
        list_api(req, res);
    } else if (p == "/frame") {
        frame_page(req, res);
    } else if (p == "/frame_inner") {
        frame_inner(req, res);
    } else if (p == "/late") {
        late_page(req, res);
    } else if (p == "/elements") {
        elements_page(req, res);
    } else if (p == "/textarea") {
        textarea_page(req, res);
    } else if (p == "/fetch") {
        html(res, "请求", "<p id=\"ready\">就绪</p>");
    } else if (p == "/api/text") {
        res.set_content("纯文本回应 " + req.get_param_value("n"), "text/plain; charset=utf-8");
    } else if (p == "/api/json") {
        json body = {{"ok", true}, {"名字", "测试"}, {"n", req.get_param_value("n")}};
        res.set_content(body.dump(), "application/json; charset=utf-8");
    } else if (p == "/api/redirect") {
        res.set_redirect("/api/json?n=redirected");
    } else if (p == "/api/empty") {
        res.status = 204;
    } else if (p == "/reloading") {
        reloading_page(req, res);
    } else if (p == "/slow") {
        // Clamped to at most a minute, so a request cannot hold its server thread longer than
        // that.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(int_param(req, "ms", 1000), 0, 60000)));
        res.set_content("慢", "text/plain; charset=utf-8");
    } else if (p == "/status") {
        // An error status without a body: the browser shows its own error page.
        // With ?body=1 the page comes with the status and is shown as it is.
        res.status = std::clamp(int_param(req, "code", 500), 400, 599);
        if (int_param(req, "body", 0))
            res.set_content("<html><body><p id=\"error_body\">出错了</p></body></html>", "text/html; charset=utf-8");
    } else {
        return false;
    }
    return true;
}

void mount_testsite(httplib::Server& server)
{
    auto handler = [](const httplib::Request& req, httplib::Response& res) {
        if (!handle_testsite(req, res))
            res.status = 404;
    };
    // This list and the chain in handle_testsite must name the same paths: a page added only there
    // is not routed here, and one added only here ends in the 404 above.
    for (const char* path : {"/list", "/api/list", "/frame", "/frame_inner", "/late", "/elements", "/textarea",
                             "/fetch", "/api/text", "/api/json", "/api/redirect", "/api/empty", "/reloading", "/slow", "/status"})
        server.Get(path, handler);
}

} // namespace censhuo::sim
