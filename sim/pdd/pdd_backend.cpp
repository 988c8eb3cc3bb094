/*
 * Plays a merchant back office for one host: password login with an optional SMS step, a home
 * page, two list pages and the JSON endpoints behind them. handle() chooses a handler by path. A
 * correct password creates an entry in sessions_, whose key travels in a cookie, and later
 * requests find their login through it. The list pages are sent without records; their script
 * posts a page number to list_api(), which cuts that page out of the data set. mutex_ guards the
 * session map, the only state kept here between requests.
 */
#include "sim/pdd/pdd_backend.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace censhuo::sim {
namespace {

using nlohmann::json;

constexpr const char* kSessionCookie = "PASS_ID";
constexpr const char* kAfterSalesApi = "/mercury/mms/afterSales/queryList";
constexpr const char* kInterceptApi = "/cambridge/api/express/intercept/queryInterceptOrderList";

// One login, stored under its random cookie token. An entry exists as soon as the password is
// right, so finding one does not yet mean the user is in.
struct Session {
    std::string username;
    bool logged_in = false; // false while the SMS step is pending
};

// Leaves the body open: the caller appends its content and the closing tags. The .filler height
// pushes the pager of the list pages far down the page.
std::string page_head(const std::string& title)
{
    return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" +
           html_escape(title) +
           "</title><style>body{font-family:sans-serif;margin:0}"
           ".top{background:#e02e24;color:#fff;padding:8px 16px;display:flex;justify-content:space-between}"
           ".box{width:360px;margin:60px auto;padding:24px;border:1px solid #ddd}"
           ".box input{display:block;width:100%;margin:8px 0;padding:6px;box-sizing:border-box}"
           ".info-error{color:#e02e24;margin:8px 0}"
           ".tabs div{display:inline-block;padding:6px 12px;cursor:pointer;border-bottom:2px solid transparent}"
           ".tabs div.active{border-color:#e02e24}"
           "table{border-collapse:collapse;margin:16px}td,th{border:1px solid #ccc;padding:4px 8px}"
           "ul.PGT_outerWrapper{list-style:none;display:flex;gap:8px;margin:16px;padding:0}"
           "ul.PGT_outerWrapper li{border:1px solid #ccc;padding:4px 10px;cursor:pointer}"
           ".filler{height:1200px}"
           "</style></head><body>";
}

// The list pages' own script: fetches one page of the list, draws the rows and
// the pagination. The next-page button does nothing while it is disabled.
std::string list_script(const std::string& api, int page_size, const std::string& next_marks,
                        const std::string& disabled_class, bool load_on_start)
{
    // The script reads its settings from this one object. nextMarks "class" gives the next button
    // only the class PGT_next, "testid" only the data-testid attribute beside a neutral class, and
    // other values give it both marks.
    json cfg = {{"api", api},
                {"pageSize", page_size},
                {"nextMarks", next_marks},
                {"disabledClass", disabled_class},
                {"loadOnStart", load_on_start}};
    // The page count comes from the reply's total: 15 records at 7 a page give ceil(15/7) = 3, so
    // the button is disabled on page 3. While total is null, as after a failed first load, no page
    // counts as the last and the button stays live. A failed load keeps the old rows and total,
    // and the pager is redrawn either way.
    return "<script>const CFG=" + cfg.dump() + R"JS(;
let current=1, total=null;
function pages(){return total===null?null:Math.max(1,Math.ceil(total/CFG.pageSize));}
function drawPager(){
  const ul=document.getElementById('pager'); ul.innerHTML='';
  const prev=document.createElement('li'); prev.className='PGT_prev'; prev.textContent='‹'; ul.appendChild(prev);
  const cur=document.createElement('li'); cur.className='PGT_pagerItem PGT_pagerItemActive'; cur.textContent=String(current); ul.appendChild(cur);
  const next=document.createElement('li'); next.textContent='›';
  let cls = CFG.nextMarks==='testid' ? 'pager-next' : 'PGT_next';
  const last = pages()!==null && current>=pages();
  if(last) cls += ' ' + CFG.disabledClass;
  next.className = cls;
  if(CFG.nextMarks!=='class') next.setAttribute('data-testid','beast-core-pagination-next');
  next.addEventListener('click', ()=>{ if(last) return; current+=1; load(); });
  ul.appendChild(next);
}
function drawRows(list){
  const body=document.getElementById('rows'); body.innerHTML='';
  for(const r of list){ const tr=document.createElement('tr'); const td=document.createElement('td');
    td.textContent=String(r && r.orderSn); tr.appendChild(td); body.appendChild(tr); }
}
async function load(){
  const status=document.getElementById('status'); status.textContent='加载中...';
  try{
    const res=await fetch(CFG.api,{method:'POST',headers:{'Content-Type':'application/json'},
      body:JSON.stringify({pageNumber:current,pageSize:CFG.pageSize})});
    const data=await res.json();
    if(data && data.success && data.result){ total=data.result.total; drawRows(data.result.list||[]); status.textContent=''; }
    else { status.textContent=(data && data.errorMsg) || '加载失败'; }
  }catch(e){ status.textContent='网络错误'; }
  drawPager();
}
window.startList=function(){ current=1; total=null; load(); };
if(CFG.loadOnStart) window.startList();
</script>)JS";
}

class PddBackend : public Backend {
public:
    std::string label() const override { return kPddLabel; }

    // A path that matches no branch leaves res untouched. /login/sms needs the method test to tell
    // showing the form from submitting it.
    void handle(const std::string&, const httplib::Request& req, httplib::Response& res,
                SimContext& ctx) override
    {
        const std::string& path = req.path;
        if (path == "/" || path == "/home")
            return home(req, res, ctx);
        if (path == "/login/" || path == "/login")
            return login_page(req, res, ctx);
        if (path == "/login/submit" && req.method == "POST")
            return login_submit(req, res, ctx);
        if (path == "/login/sms" && req.method == "GET")
            return sms_page(req, res, ctx);
        if (path == "/login/sms" && req.method == "POST")
            return sms_submit(req, res, ctx);
        if (path == "/aftersales/aftersale_list")
            return after_sales_page(req, res, ctx);
        if (path == "/orders/interceptExpress")
            return intercept_page(req, res, ctx);
        // The last argument is more than a label: list_api() uses it as the key of the list in the
        // data set and as the prefix of the _fail_page switch.
        if (path == kAfterSalesApi)
            return list_api(req, res, ctx, "after_sales");
        if (path == kInterceptApi)
            return list_api(req, res, ctx, "intercept");
    }

    void reset(SimContext&) override
    {
        std::lock_guard lock(mutex_);
        sessions_.clear();
    }

private:
    // Returns a copy made under the lock, so callers can read it freely, but writing to it changes
    // nothing stored. Sessions still waiting for the SMS code are returned too, so logged_in must
    // be tested by the caller.
    std::optional<Session> session(const httplib::Request& req)
    {
        std::string token = request_cookie(req, kSessionCookie);
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(token);
        if (token.empty() || it == sessions_.end())
            return std::nullopt;
        return it->second;
    }

    // The SMS step later flips logged_in on this same entry, so the token handed out here serves
    // the whole login and no second cookie is needed.
    std::string new_session(const std::string& username, bool logged_in)
    {
        std::string token = random_token();
        std::lock_guard lock(mutex_);
        sessions_[token] = Session{username, logged_in};
        return token;
    }

    // Path=/ is needed because the cookie is set under /login/ but read under the list pages and
    // API paths as well. HttpOnly keeps the token from page scripts.
    static void set_session_cookie(httplib::Response& res, const std::string& token)
    {
        // A day, as the real back end keeps a login: it survives the browser's restart.
        res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + token + "; Path=/; Max-Age=86400; HttpOnly");
    }

    // Parameters httplib has already parsed come first; otherwise the raw body is read as
    // key=value pairs, whatever its content type. A key found in neither place gives an empty
    // string. parse_query_text belongs to the library's internal detail namespace, so check it
    // when the library is upgraded.
    static std::string form_value(const httplib::Request& req, const std::string& key)
    {
        if (req.has_param(key.c_str()))
            return req.get_param_value(key.c_str());
        httplib::Params params;
        httplib::detail::parse_query_text(req.body, params);
        auto it = params.find(key);
        return it == params.end() ? "" : it->second;
    }

    // The logged-in session, or a redirect to the login page.
    std::optional<Session> require_login(const httplib::Request& req, httplib::Response& res)
    {
        // On nullopt the redirect is already in the response, so the handler must simply return. A
        // session still at the SMS step is sent to the password form too.
        auto s = session(req);
        if (!s || !s->logged_in) {
            redirect(res, "/login/?tab=1");
            return std::nullopt;
        }
        return s;
    }

    // "missing" still prints the name, but under the class user-name and without the
    // user-name-name element. "empty" keeps both elements and leaves out the text. Other modes
    // draw the normal form.
    static std::string top_bar(const std::string& shop, const std::string& mode)
    {
        std::string name;
        if (mode == "missing")
            name = "<div class=\"user-name\">" + html_escape(shop) + "</div>";
        else
            name = "<div class=\"user-name-name\"><span class=\"user-name-text\">" +
                   (mode == "empty" ? std::string() : html_escape(shop)) + "</span></div>";
        return "<div class=\"top\"><div>拼多多商家后台</div>" + name + "</div>";
    }

    std::string shop_of(SimContext& ctx, const std::string& username) const
    {
        for (const json& a : ctx.data(kPddLabel).value("accounts", json::array()))
            if (a.value("username", "") == username)
                return a.value("shop_name", "");
        return "";
    }

    void home(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        auto s = require_login(req, res);
        if (!s)
            return;
        std::string mode = ctx.switch_value(kPddLabel, "shop_name", "normal").get<std::string>();
        html_page(res, page_head("拼多多商家后台") + top_bar(shop_of(ctx, s->username), mode) +
                           "<div style=\"margin:16px\"><a href=\"/aftersales/aftersale_list\">售后管理</a> · "
                           "<a href=\"/orders/interceptExpress?msfrom=mms_sidenav&amp;activeKey=-1\">拦截快递</a>"
                           "</div></body></html>");
    }

    void login_page(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        // A browser whose session is logged in goes straight on to the back office.
        if (auto s = session(req); s && s->logged_in) {
            ctx.record(kPddLabel, "kept_session", {{"username", s->username}});
            return redirect(res, "/home");
        }
        std::string error;
        // The switch text wins and shows even without a failed attempt. An empty or non-string
        // value falls through to the err parameter, which login_submit() adds after a wrong
        // password.
        json forced = ctx.switch_value(kPddLabel, "error_text", "");
        if (forced.is_string() && !forced.get<std::string>().empty())
            error = forced.get<std::string>();
        else if (req.has_param("err"))
            error = "账号密码不匹配，请重新输入";
        std::string html = page_head("拼多多商家后台 - 登录") + "<div class=\"box\"><h3>账号登录</h3>";
        if (!error.empty())
            html += "<div class=\"info-error\">" + html_escape(error) + "</div>";
        // Only a JSON false removes the form; 0, null or the text "false" are of another type,
        // compare unequal and leave it in place.
        if (ctx.switch_value(kPddLabel, "login_form", true) == json(false)) {
            html += "<p>系统维护中，请稍后再试</p>";
        } else {
            html += "<form method=\"post\" action=\"/login/submit?tab=1\">"
                    "<input id=\"usernameId\" name=\"username\" placeholder=\"手机号/子账号/邮箱\">"
                    "<input id=\"passwordId\" name=\"password\" type=\"password\" placeholder=\"密码\">"
                    "<button type=\"submit\"><span>登录</span></button></form>";
        }
        html += "</div></body></html>";
        html_page(res, html);
    }

    void login_submit(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        const std::string user = form_value(req, "username");
        const std::string pass = form_value(req, "password");
        bool ok = false;
        for (const json& a : ctx.data(kPddLabel).value("accounts", json::array()))
            if (a.value("username", "") == user && a.value("password", "") == pass)
                ok = true;
        ctx.record(kPddLabel, "login", {{"username", user}, {"ok", ok}});
        if (!ok)
            return redirect(res, "/login/?tab=1&err=1");
        const bool sms = ctx.switch_on(kPddLabel, "sms");
        // With the sms switch on, the session is stored as pending and the browser goes to the
        // code form; otherwise it is complete at once. Cookie and redirect leave together, so the
        // next request already carries the token.
        set_session_cookie(res, new_session(user, !sms));
        redirect(res, sms ? "/login/sms?tab=1" : "/home");
    }

    void sms_page(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        auto s = session(req);
        if (!s)
            return redirect(res, "/login/?tab=1");
        std::string html = page_head("拼多多商家后台 - 安全验证") +
                           "<div class=\"box\"><h3>安全验证</h3><p>验证码已发送至绑定手机</p>";
        json forced = ctx.switch_value(kPddLabel, "error_text", "");
        if (forced.is_string() && !forced.get<std::string>().empty())
            html += "<div class=\"error-message\">" + html_escape(forced.get<std::string>()) + "</div>";
        else if (req.has_param("err"))
            html += "<div class=\"error-message\">验证码错误，请重新输入</div>";
        html += "<form id=\"smsForm\" method=\"post\" action=\"/login/sms?tab=1\">"
                "<input id=\"smsCode\" name=\"code\" maxlength=\"6\" placeholder=\"请输入短信验证码\">"
                "<button type=\"submit\"><span>确认</span></button></form></div>"
                // A full six-digit code goes through without the button, as on the real page.
                "<script>document.getElementById('smsCode').addEventListener('input',e=>{"
                "if(e.target.value.length===6)document.getElementById('smsForm').submit();});</script>"
                "</body></html>";
        html_page(res, html);
    }

    // Searches the map directly because the stored entry must change and session() gives only a
    // copy. session() must not be called under this lock either, since one thread may not lock a
    // std::mutex twice.
    void sms_submit(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        std::string token = request_cookie(req, kSessionCookie);
        std::string code = form_value(req, "code");
        std::string expected = ctx.data(kPddLabel).value("sms_code", "123456");
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(token);
        if (token.empty() || it == sessions_.end())
            return redirect(res, "/login/?tab=1");
        const bool ok = code == expected;
        ctx.record(kPddLabel, "sms", {{"username", it->second.username}, {"ok", ok}});
        if (!ok)
            return redirect(res, "/login/sms?tab=1&err=1");
        // A wrong code returns before this and leaves the entry pending, so the user can try again
        // with the same cookie.
        it->second.logged_in = true;
        redirect(res, "/home");
    }

    // Frame shared by both list pages. The script fills the empty table and pager through the ids
    // status, rows and pager, so these must match the ones used in list_script().
    std::string list_page(SimContext& ctx, const std::string& title, const std::string& shop,
                          const std::string& tabs, const std::string& api, bool load_on_start)
    {
        const json data = ctx.data(kPddLabel);
        const int page_size = data.value("page_size", 7);
        std::string marks = ctx.switch_value(kPddLabel, "next_button", "both").get<std::string>();
        std::string disabled = ctx.switch_value(kPddLabel, "disabled_class", "PGT_disabled").get<std::string>();
        std::string mode = ctx.switch_value(kPddLabel, "shop_name", "normal").get<std::string>();
        return page_head(title) + top_bar(shop, mode) + tabs +
               "<div id=\"status\"></div><table><thead><tr><th>订单号</th></tr></thead>"
               "<tbody id=\"rows\"></tbody></table><div class=\"filler\"></div>"
               "<ul class=\"PGT_outerWrapper\" id=\"pager\"></ul>" +
               list_script(api, page_size, marks, disabled, load_on_start) + "</body></html>";
    }

    void after_sales_page(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        auto s = require_login(req, res);
        if (!s)
            return;
        // The page passes load_on_start as false, so the table stays empty until the 退货待处理 tab is
        // clicked and calls startList(). With that tab switched off, nothing on the page starts
        // the list.
        std::string tabs = "<div class=\"tabs\"><div class=\"active\">全部</div>";
        if (ctx.switch_value(kPddLabel, "after_sales_tab", true) != json(false))
            tabs += "<div id=\"tabReturn\" onclick=\"this.className='active';startList()\">退货待处理</div>";
        tabs += "<div>已完成</div></div>";
        html_page(res, list_page(ctx, "售后列表", shop_of(ctx, s->username), tabs, kAfterSalesApi, false));
    }

    void intercept_page(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        auto s = require_login(req, res);
        if (!s)
            return;
        html_page(res, list_page(ctx, "拦截快递", shop_of(ctx, s->username),
                                 "<div class=\"tabs\"><div class=\"active\">拦截件</div></div>",
                                 kInterceptApi, true));
    }

    // The order of the steps shows from outside: the delay also slows requests that are then
    // refused, a request without a login is not recorded, and a page that is about to fail has
    // already been recorded.
    void list_api(const httplib::Request& req, httplib::Response& res, SimContext& ctx,
                  const std::string& list)
    {
        // Sleeps without holding mutex_, so a slow list does not block the session lookups of
        // other requests.
        json delay = ctx.switch_value(kPddLabel, "list_delay_ms", 0);
        if (delay.is_number() && delay.get<double>() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay.get<long long>()));

        auto s = session(req);
        if (!s || !s->logged_in)
            return json_reply(res, {{"success", false}, {"errorCode", 43001}, {"errorMsg", "会话已过期"}, {"result", nullptr}});

        // With exceptions off, a malformed body parses to a discarded value, which is not an
        // object, so page stays 1. A page number sent as text or as 2.0 is ignored likewise, and
        // zero or less is raised to 1.
        json q = json::parse(req.body, nullptr, false);
        int page = 1;
        if (q.is_object() && q.contains("pageNumber") && q["pageNumber"].is_number_integer())
            page = std::max(1, q["pageNumber"].get<int>());
        ctx.record(kPddLabel, "list", {{"list", list}, {"page", page}});
        // Whose session asked: shops collected side by side must each read their own.
        ctx.record(kPddLabel, "list_session", {{"list", list}, {"page", page}, {"username", s->username}});

        const json data = ctx.data(kPddLabel);
        const int page_size = std::max(1, data.value("page_size", 7));
        // A list of the account's own when its entry has one (a shop whose records
        // name it), else the data set's shared list.
        json set = data.value(list, json::object());
        // The loop does not stop at a match, so among entries with the same username the last one
        // holding an object under this key wins. An own list replaces the shared one whole,
        // including its failed_pages.
        for (const json& a : data.value("accounts", json::array()))
            if (a.is_object() && a.value("username", "") == s->username && a.contains(list) && a[list].is_object())
                set = a[list];
        // The default 0 matches no request, since page is at least 1. Either the switch or
        // failed_pages is enough to fail a page.
        bool failed = ctx.switch_value(kPddLabel, list + "_fail_page", 0) == json(page);
        for (const json& f : set.value("failed_pages", json::array()))
            failed = failed || f == page;
        if (failed)
            return json_reply(res, {{"success", false}, {"errorCode", 54001}, {"errorMsg", "系统繁忙，请稍后重试"}, {"result", nullptr}});

        const json records = set.value("records", json::array());
        json items = json::array();
        // Page 3 at 7 a page starts at index (3 - 1) * 7 = 14, so 15 records leave one item for
        // it. A page past the end gives an empty list and still counts as a success.
        for (std::size_t i = static_cast<std::size_t>((page - 1) * page_size);
             i < records.size() && items.size() < static_cast<std::size_t>(page_size); ++i)
            items.push_back(records[i]);
        // total counts the whole list rather than this page, because the script works out the
        // number of pages from it.
        json_reply(res, {{"success", true},
                         {"errorCode", 1000000},
                         {"errorMsg", nullptr},
                         {"result", {{"total", records.size()}, {"list", items}}}});
    }

    std::mutex mutex_;
    std::map<std::string, Session> sessions_;
};

} // namespace

std::unique_ptr<Backend> make_pdd_backend() { return std::make_unique<PddBackend>(); }

} // namespace censhuo::sim
