/*
 * Serves a mock seller site: a staged login, a home page and two paged lists whose rows the
 * browser fetches through JSON calls. handle() picks a method by path and verb; a login creates a
 * session under a random cookie token, the code and confirm steps move its stage on, and the inner
 * pages open at stage In. Accounts and records come from the data set and switches bend single
 * answers, both read through the SimContext at request time. The state kept here is the session
 * map under its mutex, emptied by reset(). Logins, codes, logouts and list calls are recorded in
 * the context.
 */
#include "sim/douyin/douyin_backend.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace censhuo::sim {
namespace {

using nlohmann::json;

constexpr const char* kSessionCookie = "sessionid";
constexpr const char* kLoginPath = "/login/common";
constexpr const char* kLoginSubmitPath = "/login/common/submit";
constexpr const char* kVerifyPath = "/login/common/verify";
// Mixed case on purpose: a URL that holds "Login" in any letter case is still the login.
constexpr const char* kConfirmPath = "/Login/Confirm";
constexpr const char* kHomePath = "/ffa/mshop/homepage/index";
constexpr const char* kLogoutPath = "/passport/logout";
constexpr const char* kAfterSalesPage = "/ffa/merchant-aftersale-workbench/aftersale/list";
constexpr const char* kInterceptPage = "/ffa/logistics/logistics/interceptModule";
constexpr const char* kAfterSalesApi = "/after_sale/pc/list";
// handle() insists on appid=1, so dropping it from this address would turn the list call into a
// 404.
constexpr const char* kAfterSalesCall = "/after_sale/pc/list?appid=1&_bid=ffa_aftersale&aid=4272";
constexpr const char* kInterceptApi = "/api/ls/pageServiceOrder";
// Must keep a query string, because the script appends "&pageNo=" to it, and hitGray=true, which
// handle() checks.
constexpr const char* kInterceptCall = "/api/ls/pageServiceOrder?hitGray=true&_bid=ffa_logistics";
constexpr const char* kShopNameClass = "index_userName__16Isl";
// Same prefix, other ending: top_bar() uses it when the shop name is to be absent under the usual
// class.
constexpr const char* kOtherShopNameClass = "index_userName__3kQ9x";

// The page's script gives up on a silent page's request after kAbortMs; the server
// holds that request a while longer, so no response ever reaches the browser.
constexpr int kAbortMs = 300;
// Has to stay well above kAbortMs: with 300 and 2000 the script gave up about 1700 ms before the
// reply is sent.
constexpr int kSilentHoldMs = 2000;

// A login moves forward through these and skips what no switch asks for; In alone counts as signed
// in.
enum class Stage { Code, Confirm, In };

struct Session {
    std::string username;
    Stage stage = Stage::In;
};

// Leaves the body element open: the caller adds the content and the closing tags. The filler rule
// makes a block 1200 pixels high that pushes the pager far down a list page.
std::string page_head(const std::string& title)
{
    return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" +
           html_escape(title) +
           "</title><style>body{font-family:sans-serif;margin:0}"
           ".top{background:#1966ff;color:#fff;padding:8px 16px;display:flex;justify-content:space-between}"
           ".box{width:380px;margin:60px auto;padding:24px;border:1px solid #ddd}"
           ".box input{display:block;width:100%;margin:8px 0;padding:6px;box-sizing:border-box}"
           ".box button{padding:6px 18px}"
           ".login-error-tip,.error-message,.dy-toast{color:#f54a45;margin:8px 0;display:block}"
           ".captcha-verify-panel{border:1px dashed #999;padding:12px;margin:8px 0}"
           ".tabs div{display:inline-block;padding:6px 12px;cursor:pointer;border-bottom:2px solid transparent}"
           ".tabs div.active{border-color:#1966ff}"
           "table{border-collapse:collapse;margin:16px}td,th{border:1px solid #ccc;padding:4px 8px}"
           "ul.auxo-pagination,ul.simple-pager{list-style:none;display:flex;gap:8px;margin:16px;padding:0}"
           "ul.auxo-pagination li{border:1px solid #ccc;padding:2px 6px}"
           ".filler{height:1200px}"
           "</style></head><body>";
}

// JSON placed inside a <script> element: "</" would end the element early.
std::string script_json(const json& value)
{
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // After a '<' that is followed by '/', a backslash goes in between. JSON reads "\/" as a
        // plain "/", so the script still gets the same value.
        out += text[i];
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/')
            out += '\\';
    }
    return out;
}

std::string text_switch(SimContext& ctx, const char* name, const char* fallback)
{
    // A switch of another type, such as a number, counts as not set.
    json v = ctx.switch_value(kDouyinLabel, name, fallback);
    return v.is_string() ? v.get<std::string>() : fallback;
}

int number_switch(SimContext& ctx, const char* name)
{
    // 0 stands for not set. That works for the page switches because pages count from 1, and for
    // the delay because 0 means none. A fraction is cut: 2.7 gives 2.
    json v = ctx.switch_value(kDouyinLabel, name, 0);
    return v.is_number() ? v.get<int>() : 0;
}

bool in_list(const json& set, const char* key, int page)
{
    // Entries that are no integers are passed over, so "2" in quotes does not match page 2. A
    // missing key gives an empty list.
    for (const json& p : set.value(key, json::array()))
        if (p.is_number_integer() && p.get<int>() == page)
            return true;
    return false;
}

// The list pages' own script: requests one page of the list, draws the rows and the
// pager. A reply counts when its code (or, without a code, its errno) is 0; a text
// reply holding a JSON string is read as the JSON inside it.
std::string list_script(const json& cfg)
{
    // CFG comes first, as the code after it reads it. A numeric total above 0 fixes the page
    // count: 25 records at 10 a page make 3, and the next button is dead on page 3. Without a
    // total, a page with fewer rows than pageSize is the last. After a failed or aborted request n
    // is set to pageSize, so the next button stays live unless a known count says otherwise.
    // Loading starts through startList(), called by the tab or, with loadOnStart, at once.
    return "<script>const CFG=" + script_json(cfg) + R"JS(;
let current=1, pages=null;
function lastPage(n){ return pages!==null ? current>=pages : n<CFG.pageSize; }
function goNext(last){ return ()=>{ if(last) return; current+=1; load(); }; }
function drawPager(last){
  const box=document.getElementById('pager'); box.innerHTML='';
  const extra=last && CFG.buttonDisabledClass ? ' '+CFG.buttonDisabledClass : '';
  if(CFG.pager==='auxo'){
    const ul=document.createElement('ul'); ul.className='auxo-pagination';
    const prev=document.createElement('li');
    prev.className='auxo-pagination-prev'+(current<=1?' auxo-pagination-disabled':''); prev.title='上一页';
    const pb=document.createElement('button'); pb.type='button'; pb.className='auxo-pagination-item-link'; pb.textContent='‹';
    prev.appendChild(pb);
    const item=document.createElement('li');
    item.className='auxo-pagination-item auxo-pagination-item-'+current+' auxo-pagination-item-active';
    const a=document.createElement('a'); a.textContent=String(current); item.appendChild(a);
    const next=document.createElement('li');
    next.className='auxo-pagination-next'+(last && CFG.disabledClass ? ' '+CFG.disabledClass : ''); next.title='下一页';
    const nb=document.createElement('button'); nb.type='button'; nb.className='auxo-pagination-item-link'+extra;
    nb.textContent='›'; if(last) nb.disabled=true;
    nb.addEventListener('click', goNext(last)); next.appendChild(nb);
    ul.append(prev,item,next); box.appendChild(ul);
  } else if(CFG.pager==='plain'){
    const ul=document.createElement('ul'); ul.className='simple-pager';
    const li=document.createElement('li'); li.className='pagination-next';
    const b=document.createElement('button'); b.type='button';
    b.className='next-btn'+(last?' disabled':'')+extra; b.textContent='下一页'; if(last) b.disabled=true;
    b.addEventListener('click', goNext(last)); li.appendChild(b); ul.appendChild(li); box.appendChild(ul);
  } else {
    const s=document.createElement('span'); s.className='page-next-link'+extra; s.textContent='下一页';
    s.addEventListener('click', goNext(last)); box.appendChild(s);
  }
}
function drawRows(list){
  const body=document.getElementById('rows'); body.innerHTML='';
  for(const r of list){
    const tr=document.createElement('tr'); const td=document.createElement('td');
    const o = r && (CFG.list==='after_sales' ? (r.order_info||{}).shop_order_id : (r.orderNo||r.order_no||r.shop_order_id));
    td.textContent=String(o); tr.appendChild(td); body.appendChild(tr);
  }
}
async function load(){
  const status=document.getElementById('status'); status.textContent='加载中...';
  const ctl=new AbortController();
  if(CFG.silentPage===current) setTimeout(()=>ctl.abort(), CFG.abortMs);
  let n=0;
  try{
    let res;
    if(CFG.list==='after_sales')
      res=await fetch(CFG.api,{method:'POST',headers:{'Content-Type':'application/json'},
        body:JSON.stringify({page:current,pageSize:CFG.pageSize}),signal:ctl.signal});
    else
      res=await fetch(CFG.api+'&pageNo='+current+'&pageSize='+CFG.pageSize,{signal:ctl.signal});
    let data=null;
    try{ data=JSON.parse(await res.text()); if(typeof data==='string') data=JSON.parse(data); }catch(e){ data=null; }
    const ok=data && typeof data==='object' && (data.code===0 || (data.code===undefined && data.errno===0));
    if(ok){
      const d=data.data||{}; const list=(CFG.list==='after_sales' ? d.items : d.list)||[];
      n=list.length;
      if(typeof d.total==='number' && d.total>0) pages=Math.max(1,Math.ceil(d.total/CFG.pageSize));
      drawRows(list); status.textContent='';
    } else {
      n=CFG.pageSize;
      status.textContent=(data && (data.msg||data.errmsg)) || '加载失败';
    }
  }catch(e){ n=CFG.pageSize; status.textContent='请求超时，请稍后重试'; }
  drawPager(lastPage(n));
}
window.startList=function(){ current=1; pages=null; load(); };
if(CFG.loadOnStart) window.startList();
</script>)JS";
}

// Handlers run on several server threads at once. Sessions are handed around as copies and the
// lock is held just for the lookup or change, so a handler that sleeps or builds a page does not
// block the others.
class DouyinBackend : public Backend {
public:
    std::string label() const override { return kDouyinLabel; }

    // An unknown path or a wrong method falls off the end with the response untouched, which the
    // simulator's route() answers with a 404 page.
    void handle(const std::string&, const httplib::Request& req, httplib::Response& res,
                SimContext& ctx) override
    {
        const std::string& path = req.path;
        const bool get = req.method == "GET" || req.method == "HEAD";
        const bool post = req.method == "POST";
        if (path == "/" && get)
            return redirect(res, logged_in(req) ? kHomePath : kLoginPath);
        if (path == kLoginPath && get)
            return login_page(req, res, ctx);
        if (path == kLoginSubmitPath && post)
            return login_submit(req, res, ctx);
        if (path == kVerifyPath && get)
            return verify_page(req, res, ctx);
        if (path == kVerifyPath && post)
            return verify_submit(req, res, ctx);
        if (path == kConfirmPath && get)
            return confirm_page(req, res);
        if (path == kConfirmPath && post)
            return confirm_submit(req, res, ctx);
        if (path == kLogoutPath && get)
            return logout(req, res, ctx);
        if (path == kHomePath && get)
            return home(req, res, ctx);
        if (path == kAfterSalesPage && get)
            return after_sales_page(req, res, ctx);
        if (path == kInterceptPage && get)
            return intercept_page(req, res, ctx);
        // The query value is part of the match: the same path without appid=1 falls through to the
        // 404.
        if (path == kAfterSalesApi && post && req.get_param_value("appid") == "1")
            return list_api(req, res, ctx, "after_sales");
        if (path == kInterceptApi && get && req.get_param_value("hitGray") == "true")
            return list_api(req, res, ctx, "intercept");
    }

    void reset(SimContext&) override
    {
        std::lock_guard lock(mutex_);
        // Browsers keep their cookie, but its token leads nowhere now, so their next request for
        // an inner page ends at the login.
        sessions_.clear();
    }

private:
    std::optional<Session> session(const httplib::Request& req)
    {
        const std::string token = request_cookie(req, kSessionCookie);
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(token);
        // request_cookie() gives "" when there is no cookie, hence the extra test on the token.
        if (token.empty() || it == sessions_.end())
            return std::nullopt;
        // A copy, so it can be used after the lock is gone; a later advance() or logout() does not
        // show in it.
        return it->second;
    }

    bool logged_in(const httplib::Request& req)
    {
        auto s = session(req);
        return s && s->stage == Stage::In;
    }

    // Moves the request's session on to a stage; false when it has none.
    bool advance(const httplib::Request& req, Stage stage)
    {
        const std::string token = request_cookie(req, kSessionCookie);
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(token);
        if (token.empty() || it == sessions_.end())
            return false;
        // The token stays the same, so the browser needs no new cookie when a step is passed.
        it->second.stage = stage;
        return true;
    }

    // Gives the page where a session of this stage goes on; the login and the code check both
    // redirect through it.
    static const char* stage_path(Stage stage)
    {
        switch (stage) {
        case Stage::Code:
            return kVerifyPath;
        case Stage::Confirm:
            return kConfirmPath;
        case Stage::In:
            break;
        }
        return kHomePath;
    }

    static std::string form_value(const httplib::Request& req, const std::string& key)
    {
        // The parameters are filled already when the body came as a urlencoded form. The parse
        // below serves a body sent under another content type. A field absent from both gives "".
        if (req.has_param(key.c_str()))
            return req.get_param_value(key.c_str());
        httplib::Params params;
        httplib::detail::parse_query_text(req.body, params);
        auto it = params.find(key);
        return it == params.end() ? "" : it->second;
    }

    static std::optional<json> account(SimContext& ctx, const std::string& username)
    {
        // value() returns its own copy, which the loop keeps alive after the temporary from data()
        // is gone. The first entry with the name wins, and entries that are no objects are passed
        // over.
        for (const json& a : ctx.data(kDouyinLabel).value("accounts", json::array()))
            if (a.is_object() && a.value("username", "") == username)
                return a;
        return std::nullopt;
    }

    // A list of the account's own when its entry in the data set has one (a shop
    // whose records name it), else the data set's shared list.
    static json list_set(SimContext& ctx, const std::string& username, const std::string& list)
    {
        // The account's list replaces the shared one whole: page_size, failed_pages and the other
        // keys are not filled in from it.
        if (auto a = account(ctx, username); a && a->contains(list) && (*a)[list].is_object())
            return (*a)[list];
        return ctx.data(kDouyinLabel).value(list, json::object());
    }

    static std::string shop_of(SimContext& ctx, const std::string& username)
    {
        auto a = account(ctx, username);
        // An unknown account or one without a shop_name gives "", and the top bar then shows an
        // empty name.
        return a ? a->value("shop_name", "") : "";
    }

    // The error text of a login page: the forced one, else the one its query names.
    static std::string error_block(SimContext& ctx, const std::string& text)
    {
        // A set error_text shows up even when nothing failed, as on a first visit to the login
        // page.
        std::string shown = text_switch(ctx, "error_text", "");
        if (shown.empty())
            shown = text;
        if (shown.empty())
            return "";
        // An unknown markup value gets the same block as the default "div". The text is escaped in
        // the three forms, as a switch may hold any characters.
        const std::string markup = text_switch(ctx, "error_markup", "div");
        if (markup == "span")
            return "<span class=\"error-message\">" + html_escape(shown) + "</span>";
        if (markup == "toast")
            return "<div class=\"dy-toast\">" + html_escape(shown) + "</div>";
        return "<div class=\"login-error-tip\">" + html_escape(shown) + "</div>";
    }

    void login_page(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        // A browser that still holds a signed-in session goes straight on.
        if (logged_in(req))
            return redirect(res, kHomePath);
        // The codes come from login_submit()'s redirects. An unknown one leaves the error empty,
        // and error_block() then adds no element unless a text is forced.
        const std::string err = req.has_param("err") ? req.get_param_value("err") : "";
        std::string error;
        if (err == "password")
            error = "密码错误，请重新输入";
        else if (err == "account")
            error = "账号不存在，请检查后再登录";
        else if (err == "captcha")
            error = "请先完成安全验证";
        // Read once, so the panel and the script that looks up its button are either both on the
        // page or both absent.
        const bool captcha = ctx.switch_on(kDouyinLabel, "captcha");
        std::string html = page_head("抖店 - 商家登录") + "<div class=\"box\"><h3>抖店 · 商家登录</h3>" +
                           error_block(ctx, error);
        if (captcha)
            html += "<div class=\"captcha-verify-panel\" id=\"captchaPanel\"><p>请先完成安全验证</p>"
                    "<button type=\"button\" id=\"dy-captcha-done\">完成验证</button></div>";
        html += "<form id=\"loginForm\" method=\"post\" action=\"/login/common/submit\">"
                "<input id=\"dy-account\" name=\"account\" type=\"text\" placeholder=\"手机号码/邮箱\" autocomplete=\"username\">"
                "<input id=\"dy-password\" name=\"password\" type=\"password\" placeholder=\"密码\" autocomplete=\"current-password\">"
                "<input id=\"dy-captcha-result\" name=\"captcha\" type=\"hidden\" value=\"\">"
                "<button id=\"dy-login-submit\" type=\"submit\">登录</button></form></div>";
        // f.submit() does not fire the submit event, so the listener is not entered a second time.
        // The hidden field carries "ok" to login_submit(), which tests it again on the server.
        if (captcha)
            // The sign-in waits for the captcha; once it is done a waiting sign-in goes on by itself.
            html += "<script>(function(){let waiting=false;const f=document.getElementById('loginForm');"
                    "const r=document.getElementById('dy-captcha-result');"
                    "f.addEventListener('submit',e=>{if(r.value!=='ok'){e.preventDefault();waiting=true;}});"
                    "document.getElementById('dy-captcha-done').addEventListener('click',()=>{"
                    "r.value='ok';document.getElementById('captchaPanel').remove();if(waiting)f.submit();});"
                    "})();</script>";
        html += "</body></html>";
        html_page(res, html);
    }

    void login_submit(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        // Comes before the account check, so an attempt without the captcha is not recorded.
        if (ctx.switch_on(kDouyinLabel, "captcha") && form_value(req, "captcha") != "ok")
            return redirect(res, std::string(kLoginPath) + "?err=captcha");
        const std::string user = form_value(req, "account");
        const std::string pass = form_value(req, "password");
        auto a = account(ctx, user);
        const bool ok = a && a->value("password", "") == pass;
        // Recorded before the answers below part, so failed attempts show up too, with ok false.
        // The password is left out.
        ctx.record(kDouyinLabel, "login", {{"username", user}, {"ok", ok}});
        if (!a)
            return redirect(res, std::string(kLoginPath) + "?err=account");
        if (!ok)
            return redirect(res, std::string(kLoginPath) + "?err=password");
        // Code goes before Confirm: with sms and manual_confirm both on, the session starts at
        // Code and verify_submit() moves it to Confirm. With neither it is signed in at once.
        const Stage stage = ctx.switch_on(kDouyinLabel, "sms")              ? Stage::Code
                            : ctx.switch_on(kDouyinLabel, "manual_confirm") ? Stage::Confirm
                                                                            : Stage::In;
        // A successful login gets a session of its own, so one account can be signed in from two
        // browsers at different stages.
        const std::string token = random_token();
        {
            std::lock_guard lock(mutex_);
            sessions_[token] = Session{user, stage};
        }
        // Path=/ sends the cookie with pages and list calls alike. 86400 seconds are one day; the
        // map itself has no expiry. HttpOnly hides the token from page scripts, though their
        // requests still carry it.
        res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + token +
                                         "; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax");
        redirect(res, stage_path(stage));
    }

    void verify_page(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        auto s = session(req);
        // The conditional groups as (s and stage In) ? home : login, so an empty s is not
        // dereferenced. A session waiting at Confirm lands on the login page as well.
        if (!s || s->stage != Stage::Code)
            return redirect(res, s && s->stage == Stage::In ? kHomePath : kLoginPath);
        // The value of err does not matter here; its presence alone brings up the wrong-code text.
        std::string html = page_head("抖店 - 安全验证") +
                           "<div class=\"box\"><h3>安全验证</h3><p>验证码已发送至账号绑定的手机</p>" +
                           error_block(ctx, req.has_param("err") ? "验证码错误，请重试" : "") +
                           "<form id=\"codeForm\" method=\"post\" action=\"/login/common/verify\">"
                           "<input id=\"dy-code\" name=\"code\" type=\"text\" maxlength=\"6\" placeholder=\"验证码\">"
                           "<button id=\"dy-verify-submit\" type=\"submit\">确定</button></form></div>"
                           // A full six-character code goes through without the button.
                           "<script>document.getElementById('dy-code').addEventListener('input',e=>{"
                           "if(e.target.value.length===6)document.getElementById('codeForm').submit();});</script>"
                           "</body></html>";
        html_page(res, html);
    }

    void verify_submit(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        auto s = session(req);
        // A repeated submit after the stage has moved on ends at the login page, which sends a
        // signed-in browser on to the home page.
        if (!s || s->stage != Stage::Code)
            return redirect(res, kLoginPath);
        // sms_code must be a string in the data set: value() throws on a number, and the request
        // then ends as a 500 page. Without the key the code is 123456.
        const std::string expected = ctx.data(kDouyinLabel).value("sms_code", "123456");
        const bool ok = form_value(req, "code") == expected;
        ctx.record(kDouyinLabel, "sms", {{"username", s->username}, {"ok", ok}});
        // The stage stays Code, so another try is open; the query makes verify_page() show the
        // message.
        if (!ok)
            return redirect(res, std::string(kVerifyPath) + "?err=1");
        // manual_confirm is read now and not carried over from the login, so a switch changed in
        // between takes effect.
        const Stage next = ctx.switch_on(kDouyinLabel, "manual_confirm") ? Stage::Confirm : Stage::In;
        // The result can be ignored: if reset() dropped the session meanwhile, the page redirected
        // to finds none and leads to the login.
        advance(req, next);
        redirect(res, stage_path(next));
    }

    void confirm_page(const httplib::Request& req, httplib::Response& res)
    {
        auto s = session(req);
        // A session still at Code cannot skip ahead by opening this address; it goes to the login
        // page.
        if (!s || s->stage != Stage::Confirm)
            return redirect(res, s && s->stage == Stage::In ? kHomePath : kLoginPath);
        html_page(res, page_head("抖店 - 登录确认") +
                           "<div class=\"box\"><h3>登录确认</h3><p>请在抖店App上确认本次登录，确认后点击下方按钮。</p>"
                           "<form method=\"post\" action=\"/Login/Confirm\">"
                           "<button id=\"dy-confirm\" type=\"submit\">我已确认登录</button></form></div></body></html>");
    }

    void confirm_submit(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        auto s = session(req);
        if (!s || s->stage != Stage::Confirm)
            return redirect(res, kLoginPath);
        // Confirm is the last step, so the target below is fixed. s is a copy taken before the
        // change, and its username still serves for the record.
        advance(req, Stage::In);
        ctx.record(kDouyinLabel, "confirm", {{"username", s->username}});
        redirect(res, kHomePath);
    }

    void logout(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        const std::string token = request_cookie(req, kSessionCookie);
        std::optional<std::string> user;
        {
            // The block frees the lock before ctx.record(), which takes the context's own mutex,
            // so the two are not held together.
            std::lock_guard lock(mutex_);
            if (auto it = sessions_.find(token); !token.empty() && it != sessions_.end()) {
                user = it->second.username;
                sessions_.erase(it);
            }
        }
        // Without a session nothing is recorded, and a second visit just clears the cookie again.
        // A half-finished login can be ended this way too.
        if (user)
            ctx.record(kDouyinLabel, "logout", {{"username", *user}});
        // Name and Path must equal those of the login's cookie, else the browser would keep the
        // old one.
        res.set_header("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; Max-Age=0");
        redirect(res, kLoginPath);
    }

    // The signed-in session, or a redirect to the login page.
    std::optional<Session> require_login(const httplib::Request& req, httplib::Response& res)
    {
        auto s = session(req);
        // A session still at Code or Confirm is refused as well. The redirect is already written
        // when nullopt comes back, so callers return at once.
        if (!s || s->stage != Stage::In) {
            redirect(res, kLoginPath);
            return std::nullopt;
        }
        return s;
    }

    static std::string top_bar(SimContext& ctx, const std::string& shop)
    {
        // With "missing" the name stands under the other class, with "empty" the usual element has
        // no text; other values show the name normally.
        const std::string mode = text_switch(ctx, "shop_name", "normal");
        std::string name;
        if (mode == "missing") // the name is shown, but under another build's class
            name = "<div class=\"" + std::string(kOtherShopNameClass) + "\">" + html_escape(shop) + "</div>";
        else
            name = "<div class=\"" + std::string(kShopNameClass) + "\">" +
                   (mode == "empty" ? std::string() : html_escape(shop)) + "</div>";
        return "<div class=\"top\"><div>抖店 · 商家后台</div>" + name + "</div>";
    }

    void home(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        auto s = require_login(req, res);
        if (!s)
            return;
        html_page(res, page_head("抖店 - 首页") + top_bar(ctx, shop_of(ctx, s->username)) +
                           "<div style=\"margin:16px\"><a href=\"" + kAfterSalesPage + "\">售后工作台</a> · <a href=\"" +
                           kInterceptPage + "\">拦截件管理</a> · <a href=\"" + kLogoutPath +
                           "\">退出</a></div></body></html>");
    }

    std::string list_page(SimContext& ctx, const std::string& title, const std::string& username,
                          const std::string& tabs, const std::string& list, bool load_on_start)
    {
        const std::string shop = shop_of(ctx, username);
        // list_api() takes its set from the same list_set(), so the page size the script counts
        // with is the one the server cuts by.
        const json set = list_set(ctx, username, list);
        const bool after_sales = list == "after_sales";
        // Becomes the script's CFG. A page_size of 0 or less is lifted to 1, which keeps the
        // script from dividing the total by zero. The intercept page can change its pager by
        // switch, while the after-sales page keeps "auxo".
        json cfg = {
            {"list", list},
            {"api", after_sales ? kAfterSalesCall : kInterceptCall},
            {"pageSize", std::max(1, set.value("page_size", 10))},
            {"pager", after_sales ? std::string("auxo") : text_switch(ctx, "intercept_pager", "auxo")},
            {"disabledClass", text_switch(ctx, "disabled_class", "auxo-pagination-disabled")},
            {"buttonDisabledClass", text_switch(ctx, "button_disabled_class", "")},
            {"silentPage", number_switch(ctx, after_sales ? "after_sales_silent_page" : "intercept_silent_page")},
            {"abortMs", kAbortMs},
            {"loadOnStart", load_on_start},
        };
        // The table goes out empty and the script fills it. The script stands last because it may
        // call startList() at once, which needs the status, rows and pager elements above it.
        return page_head(title) + top_bar(ctx, shop) + tabs +
               "<div id=\"status\"></div><table><thead><tr><th>订单编号</th></tr></thead>"
               "<tbody id=\"rows\"></tbody></table><div class=\"filler\"></div><div id=\"pager\"></div>" +
               list_script(cfg) + "</body></html>";
    }

    void after_sales_page(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        auto s = require_login(req, res);
        if (!s)
            return;
        std::string tabs = "<div class=\"tabs\"><div class=\"active\">全部</div><div>待审核</div>";
        // Just a literal false hides the tab; 0 or "no" leaves it. This page loads nothing at the
        // start, so without the tab it sends no list request.
        if (ctx.switch_value(kDouyinLabel, "after_sales_tab", true) != json(false))
            tabs += "<div id=\"tabWaitReceive\" onclick=\"this.className='active';startList()\">全部待收货/发货</div>";
        tabs += "<div>退款中</div></div>";
        html_page(res, list_page(ctx, "售后工作台", s->username, tabs, "after_sales", false));
    }

    void intercept_page(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        auto s = require_login(req, res);
        if (!s)
            return;
        // The final true makes the list load with the page, as there is no tab here that would
        // start it.
        html_page(res, list_page(ctx, "拦截件管理", s->username,
                                 "<div class=\"tabs\"><div class=\"active\">拦截件</div></div>", "intercept", true));
    }

    static int requested_page(const httplib::Request& req, bool after_sales)
    {
        int page = 1;
        if (after_sales) {
            // With exceptions off, a body that is no JSON gives a discarded value, which is no
            // object, so the page stays 1.
            json q = json::parse(req.body, nullptr, false);
            if (q.is_object() && q.contains("page") && q["page"].is_number_integer())
                page = q["page"].get<int>();
        } else if (req.has_param("pageNo")) {
            // stoi reads the leading digits, so "3x" is 3, while "abc" or a number too large for
            // an int throws and gives 1.
            try {
                page = std::stoi(req.get_param_value("pageNo"));
            } catch (const std::exception&) {
                page = 1;
            }
        }
        // Zero and negative pages become 1, which list_api() relies on when it computes page - 1
        // as an unsigned offset.
        return std::max(1, page);
    }

    // Sends a reply the way the data set or a switch says: JSON, the JSON text as
    // text/plain, the JSON text inside a JSON string literal, or text that is no JSON.
    static void send(httplib::Response& res, const json& body, const std::string& mode)
    {
        // Invalid UTF-8 is replaced here, so the second dump in "quoted" mode does not throw. That
        // mode turns {"code":0} into "{\"code\":0}".
        const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
        res.set_header("Cache-Control", "no-store");
        // The status is 200 for failed and broken replies too, so a reader has to judge by the
        // body. An unknown mode is sent as JSON.
        res.status = 200;
        if (mode == "plain")
            res.set_content(text, "text/plain; charset=utf-8");
        else if (mode == "quoted")
            res.set_content(json(text).dump(), "text/plain; charset=utf-8");
        else if (mode == "broken")
            res.set_content("服务暂时不可用", "text/plain; charset=utf-8");
        else
            res.set_content(text, "application/json; charset=utf-8");
    }

    void list_api(const httplib::Request& req, httplib::Response& res, SimContext& ctx, const std::string& list)
    {
        const int delay = number_switch(ctx, "list_delay_ms");
        // The delay comes before the login check, so signed-out callers wait as well.
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));

        // Sent straight as JSON, whatever the body switch says, and not recorded. The code is not
        // 0, so the script shows the msg.
        if (!logged_in(req))
            return json_reply(res, {{"code", 10008}, {"msg", "登录已过期，请重新登录"}, {"data", nullptr}});

        const bool after_sales = list == "after_sales";
        const int page = requested_page(req, after_sales);
        // page is at least 1, so an unset switch, read as 0, matches nothing.
        const bool silent = page == number_switch(ctx, after_sales ? "after_sales_silent_page" : "intercept_silent_page");
        // A second lookup, and a logout or reset() may have come since the check above. s can
        // therefore be empty, and the username falls back to "".
        const auto s = session(req);
        // Recorded before the hold below, so a silent page's request is on record while it is
        // still waiting.
        ctx.record(kDouyinLabel, "list", {{"list", list}, {"page", page}});
        // Whose session asked: shops collected side by side must each read their own.
        ctx.record(kDouyinLabel, "list_session",
                   {{"list", list}, {"page", page}, {"username", s ? s->username : std::string()}});
        if (silent) // the page's script has given up on this request by the time it is answered
            std::this_thread::sleep_for(std::chrono::milliseconds(kSilentHoldMs));

        const json set = list_set(ctx, s ? s->username : std::string(), list);
        // The switch goes first: text_pages counts just while the mode is "json", so a forced
        // "plain" or "broken" stays in force.
        std::string mode = text_switch(ctx, after_sales ? "after_sales_body" : "intercept_body", "json");
        if (mode == "json" && in_list(set, "text_pages", page))
            mode = "quoted";

        // Either the data set's list or the switch makes a page fail, and a failed page wins over
        // errno_pages.
        if (in_list(set, "failed_pages", page) ||
            page == number_switch(ctx, after_sales ? "after_sales_fail_page" : "intercept_fail_page")) {
            json body = {{"code", 1}, {"data", nullptr}};
            // A fail_msg that is no string, such as false, leaves msg out, and the script then
            // shows its own text. null counts as not set and gives the default.
            json msg = ctx.switch_value(kDouyinLabel, "fail_msg", "系统繁忙，请稍后再试");
            if (msg.is_string())
                body["msg"] = msg;
            return send(res, body, mode);
        }

        const int page_size = std::max(1, set.value("page_size", 10));
        const json records = set.value("records", json::array());
        json items = json::array();
        // Page 3 at 10 a page starts at index 20; with 25 records it takes 20 to 24 and ends with
        // 5 items. A page past the end gives an empty list. The casts come before the product, so
        // a large page number does not overflow an int.
        for (std::size_t i = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(page_size);
             i < records.size() && items.size() < static_cast<std::size_t>(page_size); ++i)
            items.push_back(records[i]);

        json data;
        if (after_sales) {
            data = {{"items", items}, {"total", records.size()}, {"page", page}, {"size", page_size}};
        } else {
            data = {{"list", items}, {"pageNo", page}};
            // The switch can replace the total or, with "omit", leave it out; the script then goes
            // by the length of the page.
            const json total = ctx.switch_value(kDouyinLabel, "intercept_total", records.size());
            if (total != json("omit"))
                data["total"] = total;
            // Changes the reported number alone; the slice above was cut with the data set's
            // page_size.
            const json size = ctx.switch_value(kDouyinLabel, "intercept_page_size", page_size);
            if (size != json("omit"))
                data["pageSize"] = size;
        }
        // The switch covers the whole list, errno_pages single pages. The reply then carries no
        // code, and the script looks at errno.
        const bool errno_only = ctx.switch_on(kDouyinLabel, after_sales ? "after_sales_errno" : "intercept_errno") ||
                                in_list(set, "errno_pages", page);
        json body = errno_only ? json{{"errno", 0}, {"errmsg", "success"}, {"data", data}}
                               : json{{"code", 0}, {"msg", "success"}, {"data", data}};
        send(res, body, mode);
    }

    // Guards sessions_ alone. Take it for each access and let it go before calling into the
    // context.
    std::mutex mutex_;
    // Cookie token to session. Entries leave through logout() or reset(); the cookie's expiry in
    // the browser does not remove them.
    std::map<std::string, Session> sessions_;
};

} // namespace

// Ownership goes to the caller, ready to be moved into Simulator::add_backend() before start().
std::unique_ptr<Backend> make_douyin_backend() { return std::make_unique<DouyinBackend>(); }

} // namespace censhuo::sim
