/*
 * Plays a shop platform spread over three hosts: login, seller workbench and API. A correct
 * password stores a session that passes through the slider and SMS stages the switches ask for.
 * When it is done, a one-time ticket carries it to the seller host, which sets its own cookie for
 * the same session. The refund list page there gets the session's separate API token in its script
 * settings, and the script sends it with each list request to the API host. Sessions and tickets
 * live in two maps under one mutex; switches can make the API reply in several broken ways.
 */
#include "sim/taobao/taobao_backend.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace censhuo::sim {
namespace {

using nlohmann::json;

constexpr const char* kCookie = "cookie2";
constexpr const char* kBackend = "taobao"; // data set, switches and recordings
constexpr const char* kApiName = "mtop.alibaba.refundface2.disputeservice.qianniu.pc.disputelistv2";
constexpr const char* kConfirmGoodsTab = "WAIT_SELLER_CONFIRM_GOODS";

// key is the value the page sends as tabStatus and also the name of the tab's list in the data
// set; label is only what the page shows.
struct Tab {
    const char* key;
    const char* label;
};
// In the order the list page shows them; "ALL" is every other tab's disputes.
constexpr Tab kTabs[] = {
    {"ALL", "全部"},
    {"WAIT_SELLER_AGREE", "待商家处理"},
    {"WAIT_BUYER_RETURN_GOODS", "待买家退货"},
    {kConfirmGoodsTab, "待商家收货"},
    {"SUCCESS", "退款成功"},
};

// In the order a login passes through them. Slider and Sms are optional, and only a session at
// Done may use the seller pages or the API.
enum class Stage { Slider, Sms, Done };

// Stored under the cookie token. sms_after_slider is fixed at login, so turning the sms switch on
// or off while the slider is showing does not change where this login goes next.
struct Session {
    std::string username;
    Stage stage = Stage::Done;
    bool sms_after_slider = false; // the SMS stage follows the slider
    std::string api_token;         // ties the list page's API calls to this login
};

std::string page_head(const std::string& title)
{
    return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
           "</title><style>body{font-family:sans-serif;margin:0;color:#333}"
           ".top{background:#ff5000;color:#fff;padding:8px 16px;display:flex;justify-content:space-between}"
           ".login-box{width:380px;margin:50px auto;padding:24px;border:1px solid #ddd;border-radius:6px}"
           ".login-box input{display:block;width:100%;margin:8px 0;padding:8px;box-sizing:border-box}"
           ".fm-button{width:100%;padding:8px;background:#ff5000;color:#fff;border:0;border-radius:4px}"
           "#alibaba-login-box{width:100%;height:48px;border:0;margin-top:8px}"
           ".error-message{color:#f40;margin:8px 0}"
           ".slider-track{position:relative;height:34px;background:#e8e8e8;margin:16px 0;line-height:34px;"
           "text-align:center;user-select:none}"
           ".slider-handle{position:absolute;left:0;top:0;width:40px;height:34px;background:#fff;"
           "border:1px solid #ccc;box-sizing:border-box;cursor:move;line-height:32px}"
           ".next-radio-group{margin:16px}.next-radio-wrapper,.tab-label,.tab-text{display:inline-block;"
           "padding:6px 12px;cursor:pointer;border:1px solid #ddd;margin-right:-1px}"
           ".selected{background:#fff0e8;border-color:#ff5000}"
           "table{border-collapse:collapse;margin:16px}td,th{border:1px solid #ccc;padding:4px 8px}"
           ".filler{height:1400px}"
           "</style></head><body>";
}

// A JSON value inside a <script>: "</" must not end the script.
std::string script_json(const json& value)
{
    // Inside a JavaScript string "\/" means "/", so the value the script sees is unchanged. The
    // replacement is three characters long, hence the step of 3, which moves the search past the
    // text just written.
    std::string text = value.dump();
    for (size_t pos = 0; (pos = text.find("</", pos)) != std::string::npos; pos += 3)
        text.replace(pos, 2, "<\\/");
    return text;
}

// Parameters httplib has already parsed come first, then the raw body read as key=value pairs,
// whatever its content type. A key found in neither place gives an empty string, so callers cannot
// tell an absent field from an empty one.
std::string form_value(const httplib::Request& req, const std::string& key)
{
    if (req.has_param(key.c_str()))
        return req.get_param_value(key.c_str());
    httplib::Params params;
    httplib::detail::parse_query_text(req.body, params);
    auto it = params.find(key);
    return it == params.end() ? "" : it->second;
}

void set_session_cookie(httplib::Response& res, const std::string& token)
{
    res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; Max-Age=86400; HttpOnly");
}

// The list page's own script: posts one page of one tab to the API gateway,
// draws the rows and a pager. Which event loads the first list is a switch.
std::string list_script(const json& cfg)
{
    // Only a ret that starts with SUCCESS counts as a result; otherwise the status line shows ret,
    // or the HTTP status when the body is not usable JSON. Without a numeric totalCount the page
    // count is 1 and the next button is disabled; 45 disputes at 20 a page give 3. A null entry
    // makes the cell code throw, and its row reads （无法显示） while the others are still drawn. With
    // firstLoad "scroll" the list waits until the window is within 4 pixels of the bottom, and
    // state.loaded keeps later scrolling from loading again.
    return "<script>const CFG=" + script_json(cfg) + R"JS(;
let state={tab:'ALL',page:1,total:null,loaded:false};
function text(v){return v===null||v===undefined?'':String(v);}
function headerValue(d,title){
  const nums=(d&&d.disputeHeaderVO&&d.disputeHeaderVO.numbers)||[];
  for(const n of nums){ if(n&&n.title===title) return text(n.value); }
  return '';
}
function drawRows(list){
  const body=document.getElementById('rows'); body.innerHTML='';
  for(const d of list){
    const tr=document.createElement('tr');
    let cells;
    try{
      const b=(d&&d.disputeBodyVO)||{};
      cells=[headerValue(d,'订单编号 ')||text(d.bizOrderId), headerValue(d,'申请时间 '),
             text(b.reasonInfo&&b.reasonInfo.refundReason), text(b.statusInfo&&b.statusInfo.refundStatus)];
    }catch(e){ cells=['（无法显示）','','','']; }
    for(const c of cells){ const td=document.createElement('td'); td.textContent=c; tr.appendChild(td); }
    body.appendChild(tr);
  }
}
function drawPager(){
  const next=document.getElementById('next');
  const pages=state.total===null?1:Math.max(1,Math.ceil(state.total/CFG.pageSize));
  next.disabled=state.page>=pages;
  document.getElementById('pageNo').textContent=state.page+' / '+pages;
}
async function load(){
  state.loaded=true;
  const status=document.getElementById('status'); status.textContent='加载中...';
  const url=CFG.api+'?jsv=2.7.2&appKey=12574478&t='+Date.now()+'&api='+CFG.apiName+
            '&v=1.0&type=originaljson&dataType=json&token='+encodeURIComponent(CFG.token);
  const data={currentPage:state.page,pageSize:CFG.pageSize,tabStatus:state.tab};
  try{
    const res=await fetch(url,{method:'POST',headers:{'Content-Type':'application/x-www-form-urlencoded'},
                               body:'data='+encodeURIComponent(JSON.stringify(data))});
    const raw=await res.text(); let reply=null; try{reply=JSON.parse(raw);}catch(e){}
    const ret=reply&&Array.isArray(reply.ret)?String(reply.ret[0]):'';
    if(ret.indexOf('SUCCESS')===0){
      const grid=(((reply.data||{}).resultData||{}).disputeGridInfoVO)||{};
      state.total=typeof grid.totalCount==='number'?grid.totalCount:null;
      drawRows(Array.isArray(grid.disputeGridVOList)?grid.disputeGridVOList:[]);
      status.textContent='';
    } else {
      status.textContent=ret||('请求失败 ('+res.status+')');
    }
  }catch(e){ status.textContent='网络错误'; }
  drawPager();
}
function selectTab(el){
  for(const t of document.querySelectorAll('[data-tab]')) t.classList.remove('selected');
  el.classList.add('selected');
  state.tab=el.getAttribute('data-tab'); state.page=1; state.total=null; load();
}
for(const t of document.querySelectorAll('[data-tab]')) t.addEventListener('click',()=>selectTab(t));
document.getElementById('next').addEventListener('click',()=>{ state.page+=1; load(); });
if(CFG.firstLoad==='load') load();
if(CFG.firstLoad==='scroll') window.addEventListener('scroll',()=>{
  if(state.loaded) return;
  if(window.innerHeight+window.scrollY>=document.documentElement.scrollHeight-4) load();
});
</script>)JS";
}

class TaobaoBackend : public Backend {
public:
    std::string label() const override { return kTaobaoLoginLabel; }
    std::vector<std::string> extra_labels() const override { return {kTaobaoSellerLabel, kTaobaoApiLabel}; }

    // The host label decides first and each host then has its own paths, so "/" is the login form
    // on one host and the workbench on another.
    void handle(const std::string& host_label, const httplib::Request& req, httplib::Response& res,
                SimContext& ctx) override
    {
        if (host_label == kTaobaoLoginLabel)
            return login_host(req, res, ctx);
        if (host_label == kTaobaoSellerLabel)
            return seller_host(req, res, ctx);
        if (host_label == kTaobaoApiLabel)
            return api_host(req, res, ctx);
    }

    void reset(SimContext&) override
    {
        // Both maps are cleared under one lock, so no other thread can see a ticket from before
        // the reset pointing at a session that is already gone.
        std::lock_guard lock(mutex_);
        sessions_.clear();
        tickets_.clear();
    }

private:
    // ---------------------------------------------------------------- sessions

    std::optional<Session> session(const httplib::Request& req, SimContext& ctx)
    {
        // The switch only makes lookups fail; the stored sessions stay, and work again once it is
        // turned off. Pending slider and SMS stages are hit too, as they look up their session
        // here.
        if (ctx.switch_on(kBackend, "session_expired"))
            return std::nullopt;
        const std::string token = request_cookie(req, kCookie);
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(token);
        if (token.empty() || it == sessions_.end())
            return std::nullopt;
        return it->second;
    }

    std::optional<Session> session_by_api_token(const std::string& api_token, SimContext& ctx)
    {
        // The map is keyed by cookie token, so finding a session by its API token means a scan.
        // The stage test is needed because login_submit() assigns the API token before the slider
        // and SMS stages are passed.
        if (ctx.switch_on(kBackend, "session_expired") || api_token.empty())
            return std::nullopt;
        std::lock_guard lock(mutex_);
        for (const auto& [token, s] : sessions_)
            if (s.api_token == api_token && s.stage == Stage::Done)
                return s;
        return std::nullopt;
    }

    // Where a finished login goes: the seller host, through a one-time ticket
    // that gives the seller host its own cookie for the same session.
    std::string ticket_url(const std::string& token, SimContext& ctx)
    {
        // The ticket stands for the cookie token, so that token itself never appears in the
        // address. The lock is taken in here, so a caller must have released it first. A ticket
        // that is not redeemed stays in the map until reset().
        const std::string ticket = random_token();
        {
            std::lock_guard lock(mutex_);
            tickets_[ticket] = token;
        }
        return ctx.origin(kTaobaoSellerLabel) + "/login/st?ticket=" + ticket;
    }

    static std::string stage_path(Stage stage)
    {
        // Knows only the two waiting stages: Done would also give the SMS path, so callers test
        // for Done first and use ticket_url() instead.
        return stage == Stage::Slider ? "/newlogin/slider" : "/newlogin/sms";
    }

    std::string shop_of(SimContext& ctx, const std::string& username) const
    {
        // The first entry with this username wins. An unknown user, or an entry without shop_name,
        // gives an empty name.
        for (const json& a : ctx.data(kBackend).value("accounts", json::array()))
            if (a.is_object() && a.value("username", "") == username)
                return a.value("shop_name", "");
        return "";
    }

    // ---------------------------------------------------------------- login host

    void login_host(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        const std::string& path = req.path;
        if (path == "/" && req.method == "GET")
            return login_page(req, res, ctx);
        if (path == "/newlogin/message" && req.method == "GET")
            return message_frame(req, res, ctx);
        if (path == "/newlogin/login.do" && req.method == "POST")
            return login_submit(req, res, ctx);
        if (path == "/newlogin/slider" && req.method == "GET")
            return slider_page(req, res, ctx);
        if (path == "/newlogin/slider" && req.method == "POST")
            return slider_submit(req, res, ctx);
        if (path == "/newlogin/sms" && req.method == "GET")
            return sms_page(req, res, ctx);
        if (path == "/newlogin/sms" && req.method == "POST")
            return sms_submit(req, res, ctx);
    }

    void login_page(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        const std::string token = request_cookie(req, kCookie);
        // Each visit with a finished login issues a fresh ticket. A session still at the slider or
        // SMS stage gets the form again and can start over with a new login.
        if (auto s = session(req, ctx); s && s->stage == Stage::Done) {
            // A kept login: on to the workbench, as the real login page does.
            ctx.record(kBackend, "kept_session", {{"username", s->username}});
            return redirect(res, ticket_url(token, ctx));
        }
        std::string html = page_head("淘宝网 - 淘！我喜欢") + "<div class=\"top\"><div>千牛卖家工作台</div></div>"
                           "<div class=\"login-box\"><h3>密码登录</h3>";
        if (ctx.switch_value(kBackend, "login_form", true) == json(false)) {
            html += "<p>系统维护中，请稍后再试</p>";
        } else {
            html += "<form id=\"login-form\" method=\"post\" action=\"/newlogin/login.do\">"
                    "<input id=\"fm-login-id\" name=\"fm-login-id\" placeholder=\"账号名/邮箱/手机号\">"
                    "<input id=\"fm-login-password\" name=\"fm-login-password\" type=\"password\" "
                    "placeholder=\"请输入登录密码\">"
                    "<button type=\"submit\" class=\"fm-button fm-submit password-login\">登录</button></form>";
        }
        // The error text is not part of this page but of the framed document, so the err flag from
        // login_submit() has to be handed on in the frame's address.
        html += std::string("<iframe id=\"alibaba-login-box\" src=\"/newlogin/message") +
                (req.has_param("err") ? "?err=1" : "") + "\"></iframe></div></body></html>";
        html_page(res, html);
    }

    // The message area inside the frame "#alibaba-login-box".
    void message_frame(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        std::string message;
        const json forced = ctx.switch_value(kBackend, "error_text", "");
        // A non-empty switch text wins over the err flag. The ordinary message has line breaks and
        // spaces around it, which pre-wrap keeps visible, so whoever reads the element's text has
        // to trim it. Without a message the element is not drawn.
        if (forced.is_string() && !forced.get<std::string>().empty())
            message = forced.get<std::string>();
        else if (req.has_param("err"))
            message = "\n    账密错误，请重新输入    \n";
        std::string html = "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                           "<style>body{margin:0;font:13px sans-serif}"
                           ".login-error-msg{color:#f40;white-space:pre-wrap}</style></head><body>";
        if (!message.empty())
            html += "<div class=\"login-error-msg\">" + html_escape(message) + "</div>";
        html += "</body></html>";
        html_page(res, html);
    }

    void login_submit(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        const std::string user = form_value(req, "fm-login-id");
        const std::string pass = form_value(req, "fm-login-password");
        bool ok = false;
        // Name and password must match within the same entry. The attempt is recorded after the
        // loop whether or not one matched.
        for (const json& a : ctx.data(kBackend).value("accounts", json::array()))
            if (a.is_object() && a.value("username", "") == user && a.value("password", "") == pass)
                ok = true;
        ctx.record(kBackend, "login", {{"username", user}, {"ok", ok}});
        if (!ok)
            return redirect(res, "/?err=1");
        const bool slider = ctx.switch_on(kBackend, "slider");
        const bool sms = ctx.switch_on(kBackend, "sms");
        Session s;
        s.username = user;
        // With both switches on, the login starts at Slider and sms_after_slider sends it on to
        // Sms. With slider alone it goes from Slider to Done, with sms alone it starts at Sms, and
        // with neither it is Done at once.
        s.stage = slider ? Stage::Slider : (sms ? Stage::Sms : Stage::Done);
        s.sms_after_slider = slider && sms;
        s.api_token = random_token();
        const std::string token = random_token();
        {
            // The session is complete before it is stored, so another thread never finds it half
            // filled. The block ends before the redirect below because ticket_url() takes the same
            // mutex.
            std::lock_guard lock(mutex_);
            sessions_[token] = s;
        }
        set_session_cookie(res, token);
        redirect(res, s.stage == Stage::Done ? ticket_url(token, ctx) : stage_path(s.stage));
    }

    // The session waiting at a stage, or a redirect to the login page.
    std::optional<std::pair<std::string, Session>> pending(const httplib::Request& req, httplib::Response& res,
                                                           SimContext& ctx, Stage stage)
    {
        // Also returns the cookie token, since the session is only a copy and a handler needs the
        // key to change the stored one. On nullopt the redirect is already set and the handler
        // must just return. A form sent twice ends here as well, because the first one moved the
        // session on.
        auto s = session(req, ctx);
        if (!s || s->stage != stage) {
            redirect(res, "/");
            return std::nullopt;
        }
        return std::make_pair(request_cookie(req, kCookie), *s);
    }

    void slider_page(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        if (!pending(req, res, ctx, Stage::Slider))
            return;
        // Dragging the handle to the right end (or clicking it) completes the check.
        html_page(res, page_head("安全验证") +
                           "<div class=\"login-box\"><h3>安全验证</h3>"
                           "<div id=\"nc_1_wrapper\" class=\"nc-container baxia-slider\">"
                           "<div class=\"slider-track\" id=\"nc_1__scale_text\">请按住滑块，拖动到最右边"
                           "<span id=\"nc_1_n1z\" class=\"slider-handle\">&gt;&gt;</span></div></div>"
                           "<form id=\"sliderForm\" method=\"post\" action=\"/newlogin/slider\"></form></div>"
                           R"JS(<script>
(function(){
  const h=document.getElementById('nc_1_n1z'), track=h.parentElement, form=document.getElementById('sliderForm');
  let startX=null, done=false;
  function finish(){ if(done) return; done=true; h.style.left=(track.clientWidth-h.offsetWidth)+'px'; form.submit(); }
  h.addEventListener('mousedown',e=>{ startX=e.clientX; });
  document.addEventListener('mousemove',e=>{ if(startX===null||done) return;
    const x=Math.max(0,Math.min(e.clientX-startX,track.clientWidth-h.offsetWidth)); h.style.left=x+'px';
    if(x>=track.clientWidth-h.offsetWidth) finish(); });
  document.addEventListener('mouseup',e=>{ if(startX!==null&&Math.abs(e.clientX-startX)<3) finish(); startX=null; });
})();
</script></body></html>)JS");
    }

    void slider_submit(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        auto p = pending(req, res, ctx, Stage::Slider);
        if (!p)
            return;
        // The next stage follows what was stored at login rather than the current sms switch.
        Stage next = p->second.sms_after_slider ? Stage::Sms : Stage::Done;
        {
            // The entry is looked up again because pending() worked on a copy and released the
            // lock; reset() may have removed the session in between. In that case nothing is
            // changed.
            std::lock_guard lock(mutex_);
            auto it = sessions_.find(p->first);
            if (it != sessions_.end())
                it->second.stage = next;
        }
        ctx.record(kBackend, "slider", {{"username", p->second.username}});
        redirect(res, next == Stage::Done ? ticket_url(p->first, ctx) : stage_path(next));
    }

    void sms_page(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        if (!pending(req, res, ctx, Stage::Sms))
            return;
        std::string html = page_head("安全验证") +
                           "<div class=\"login-box\"><h3>安全验证</h3><p>验证码已发送至绑定手机</p>";
        if (req.has_param("err"))
            html += "<div class=\"error-message\">验证码错误，请重新输入</div>";
        // A full six-character code submits itself, as on the real page.
        html += "<form id=\"smsForm\" method=\"post\" action=\"/newlogin/sms\">"
                "<input id=\"J_SmsCode\" name=\"code\" maxlength=\"6\" placeholder=\"请输入短信验证码\">"
                "<button type=\"submit\">确定</button></form></div>"
                "<script>document.getElementById('J_SmsCode').addEventListener('input',e=>{"
                "if(e.target.value.length===6)document.getElementById('smsForm').submit();});</script>"
                "</body></html>";
        html_page(res, html);
    }

    void sms_submit(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        auto p = pending(req, res, ctx, Stage::Sms);
        if (!p)
            return;
        const std::string expected = ctx.data(kBackend).value("sms_code", "123456");
        // The code is compared as text, so "012345" and "12345" are different codes.
        const bool ok = form_value(req, "code") == expected;
        ctx.record(kBackend, "sms", {{"username", p->second.username}, {"ok", ok}});
        // The session stays at the Sms stage after a wrong code, so the form can be sent again
        // without a new login.
        if (!ok)
            return redirect(res, "/newlogin/sms?err=1");
        {
            std::lock_guard lock(mutex_);
            // Found anew by its token, as in slider_submit(), because the copy from pending()
            // cannot change the stored stage. The lock ends with this block, before ticket_url()
            // needs it.
            auto it = sessions_.find(p->first);
            if (it != sessions_.end())
                it->second.stage = Stage::Done;
        }
        redirect(res, ticket_url(p->first, ctx));
    }

    // ---------------------------------------------------------------- seller host

    void seller_host(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        const std::string& path = req.path;
        if (req.method != "GET")
            return;
        // Has to come before the session check: a browser arriving from the login host has no
        // cookie for this host yet, and this step is what sets it.
        if (path == "/login/st")
            return ticket_exchange(req, res, ctx);
        // Unknown paths leave res untouched and are sorted out before the session check, so they
        // do not turn into redirects to the login host.
        if (path != "/" && path != "/home.htm" && path != kTaobaoRefundListPath)
            return;
        auto s = session(req, ctx);
        if (!s || s->stage != Stage::Done)
            return redirect(res, ctx.origin(kTaobaoLoginLabel) + "/");
        if (path == kTaobaoRefundListPath)
            return refund_list_page(res, ctx, *s);
        home_page(res, ctx, *s);
    }

    void ticket_exchange(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        std::string token;
        {
            std::lock_guard lock(mutex_);
            // Finding and erasing happen under one lock, so of two requests with the same ticket
            // only one gets the token. The token is copied out first because erase() destroys the
            // entry. A used or unknown ticket leads back to the login host.
            auto it = tickets_.find(req.get_param_value("ticket"));
            if (it != tickets_.end()) {
                token = it->second;
                tickets_.erase(it);
            }
        }
        if (token.empty())
            return redirect(res, ctx.origin(kTaobaoLoginLabel) + "/");
        set_session_cookie(res, token);
        redirect(res, "/home.htm");
    }

    // The shop-name element: its own text nodes hold the name, a child element
    // holds other text.
    static std::string shop_block(const std::string& shop, const std::string& mode)
    {
        const std::string level = "<span class=\"shopLevel--k2Yx\">金牌卖家</span>";
        // "missing" prints the name under another class, so there is no shopName element to find.
        // "empty" has that element, but its only text belongs to the child, so reading all the
        // text inside it would give 金牌卖家 instead of a shop name.
        if (mode == "missing")
            return "<div class=\"userNick--q8Rt\">" + html_escape(shop) + "</div>";
        if (mode == "empty")
            return "<div class=\"shopName--a1Bc\">" + level + "</div>";
        if (mode == "split" || mode == "spaced") {
            // Two own text nodes around a child element: the first two characters, then
            // the rest; "spaced" with a blank on each side of the child.
            size_t cut = 0;
            // Counts characters, not bytes, since a cut inside a UTF-8 sequence would break the
            // page text. The inner loop steps past continuation bytes, those of the form 10xxxxxx.
            // A name of four Chinese characters at 3 bytes each is cut at 6; "A店铺" is cut at 1 + 3
            // = 4. A name of two characters or fewer leaves the second part empty.
            for (int chars = 0; cut < shop.size() && chars < 2; ++chars)
                do
                    ++cut;
                while (cut < shop.size() && (static_cast<unsigned char>(shop[cut]) & 0xC0) == 0x80);
            const std::string blank = mode == "spaced" ? " " : "";
            return "<div class=\"shopName--a1Bc\">\n  " + html_escape(shop.substr(0, cut)) + blank +
                   "<i class=\"icon--v\">▾</i>" + blank + html_escape(shop.substr(cut)) + "\n</div>";
        }
        return "<div class=\"shopName--a1Bc\">\n  " + html_escape(shop) + "\n  " + level + "</div>";
    }

    std::string top_bar(SimContext& ctx, const Session& s) const
    {
        const std::string mode = ctx.switch_value(kBackend, "shop_name", "normal").get<std::string>();
        return "<div class=\"top\"><div>千牛卖家工作台</div>" + shop_block(shop_of(ctx, s.username), mode) + "</div>";
    }

    void home_page(httplib::Response& res, SimContext& ctx, const Session& s)
    {
        html_page(res, page_head("千牛卖家工作台") + top_bar(ctx, s) +
                           "<div style=\"margin:16px\"><a href=\"" + std::string(kTaobaoRefundListPath) +
                           "\">退款管理</a></div></body></html>");
    }

    // The "待商家收货" entry as the switch "filter_tab" draws it.
    static std::string tab_html(const Tab& tab, const std::string& mode)
    {
        // The mode changes only the 待商家收货 entry. Both of its other shapes keep data-tab, through
        // which the script finds the tabs and attaches the click. "ALL" starts out selected to
        // match the script's initial state.
        const std::string key = tab.key;
        const std::string selected = key == "ALL" ? " selected" : "";
        if (key == kConfirmGoodsTab && mode == "label")
            return "<label class=\"tab-label\" data-tab=\"" + key + "\">" + tab.label + "</label>";
        if (key == kConfirmGoodsTab && mode == "span")
            return "<span class=\"tab-text\" data-tab=\"" + key + "\">" + tab.label + "</span>";
        if (key == kConfirmGoodsTab && mode == "missing")
            return "";
        return "<label class=\"next-radio-wrapper" + selected + "\" data-tab=\"" + key +
               "\"><span class=\"next-radio\"><span class=\"next-radio-inner\"></span></span>"
               "<span class=\"next-radio-label\">" + tab.label + "</span></label>";
    }

    void refund_list_page(httplib::Response& res, SimContext& ctx, const Session& s)
    {
        const std::string mode = ctx.switch_value(kBackend, "filter_tab", "radio").get<std::string>();
        std::string tabs = "<div class=\"next-radio-group\" id=\"tabs\">";
        for (const Tab& t : kTabs)
            tabs += tab_html(t, mode);
        tabs += "</div>";
        // The script gets the API token because the cookie is HttpOnly and belongs to this host,
        // not to the API host. The page size comes from page_size(), which also gives the API its
        // default, so both sides count pages alike.
        const json cfg = {
            {"api", ctx.origin(kTaobaoApiLabel) + kTaobaoDisputeApiPrefix + "1.0/"},
            {"apiName", kApiName},
            {"token", s.api_token},
            {"pageSize", page_size(ctx)},
            {"firstLoad", ctx.switch_value(kBackend, "first_load", "load")},
        };
        html_page(res, page_head("退款管理 - 千牛卖家工作台") + top_bar(ctx, s) + tabs +
                           "<div id=\"status\"></div><table><thead><tr><th>订单编号</th><th>申请时间</th>"
                           "<th>退款原因</th><th>退款状态</th></tr></thead><tbody id=\"rows\"></tbody></table>"
                           "<div class=\"next-pagination\"><button id=\"next\" class=\"next-next\">下一页</button>"
                           " <span id=\"pageNo\"></span></div><div class=\"filler\"></div>" +
                           list_script(cfg) + "</body></html>");
    }

    static int page_size(SimContext& ctx)
    {
        // A value that is not a whole number gives 20, and zero or a negative one is raised to 1,
        // which keeps the script's division by the page size valid.
        const json v = ctx.data(kBackend).value("page_size", json(20));
        return v.is_number_integer() ? std::max(1, v.get<int>()) : 20;
    }

    // ---------------------------------------------------------------- API host

    static void mtop_reply(httplib::Response& res, const std::string& ret, const json& data, SimContext& ctx)
    {
        // json::array() makes ret a list of one text, which the script reads as reply.ret[0].
        // Success and failure share this envelope and differ in the start of that text.
        json body = {{"api", kApiName}, {"v", "1.0"}, {"ret", json::array({ret})}, {"data", data}};
        json_reply(res, body);
        cors(res, ctx);
    }

    static void cors(httplib::Response& res, SimContext& ctx)
    {
        // The list page is served from the seller host, so without this header the browser would
        // withhold the reply from its script and the page would show 网络错误. Replies that do not go
        // through mtop_reply() must therefore call cors() themselves.
        res.set_header("Access-Control-Allow-Origin", ctx.origin(kTaobaoSellerLabel));
        res.set_header("Vary", "Origin");
    }

    // The disputes of a tab; "ALL" is every tab's in the page's order.
    static json disputes_of(const json& lists, const std::string& tab)
    {
        json out = json::array();
        // Walking kTabs rather than the data set fixes the order of the combined list. "ALL" is
        // skipped as a key, so a list stored under that name is not used. An unknown tab, or an
        // entry that is not an array, adds nothing.
        for (const Tab& t : kTabs) {
            const std::string key = t.key;
            if (key == "ALL" || (tab != "ALL" && tab != key))
                continue;
            const json list = lists.is_object() ? lists.value(key, json::array()) : json::array();
            if (list.is_array())
                out.insert(out.end(), list.begin(), list.end());
        }
        return out;
    }

    void api_host(const httplib::Request& req, httplib::Response& res, SimContext& ctx)
    {
        // A browser's preflight request carries neither token nor data, so it is answered before
        // the delay, the session check and the recording.
        if (req.method == "OPTIONS") {
            res.status = 204;
            cors(res, ctx);
            res.set_header("Access-Control-Allow-Methods", "GET, POST");
            res.set_header("Access-Control-Allow-Headers", "Content-Type");
            return;
        }
        // rfind with position 0 tests whether the path starts with the prefix; what follows, such
        // as the version, is not checked. The status is set after the reply is built so that 404
        // is the value that stands.
        if (req.path.rfind(kTaobaoDisputeApiPrefix, 0) != 0) {
            mtop_reply(res, "FAIL_SYS_API_NOT_FOUNDED::请求API不存在", json::object(), ctx);
            res.status = 404;
            return;
        }

        const json delay = ctx.switch_value(kBackend, "list_delay_ms", 0);
        if (delay.is_number() && delay.get<double>() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay.get<long long>()));

        const json query = json::parse(form_value(req, "data"), nullptr, false);
        std::string tab = "ALL";
        int page = 1;
        int size = page_size(ctx);
        if (query.is_object()) {
            if (query.contains("tabStatus") && query["tabStatus"].is_string())
                tab = query["tabStatus"].get<std::string>();
            if (query.contains("currentPage") && query["currentPage"].is_number_integer())
                page = std::max(1, query["currentPage"].get<int>());
            // The size a request asks for is kept between 1 and 100: 500 becomes 100 and 0 becomes
            // 1. A value of another type leaves the data set's page size in force.
            if (query.contains("pageSize") && query["pageSize"].is_number_integer())
                size = std::clamp(query["pageSize"].get<int>(), 1, 100);
        }
        // Captures by reference, so each record carries the tab, page and size actually used after
        // the defaults and limits above, not the raw request.
        auto record = [&](const std::string& outcome) {
            ctx.record(kBackend, "list", {{"tab", tab}, {"page", page}, {"page_size", size}, {"outcome", outcome}});
        };

        if (!session_by_api_token(req.get_param_value("token"), ctx)) {
            record("no_session");
            return mtop_reply(res, "FAIL_SYS_SESSION_EXPIRED::Session过期", json::object(), ctx);
        }

        const std::string failure = ctx.switch_value(kBackend, "api_failure", "none").get<std::string>();
        // Recorded before the failure is played out, so a call counts even when its reply is
        // unusable. A failure name that no branch below knows is recorded under that name while
        // the reply stays normal.
        record(failure == "none" ? "ok" : failure);
        if (failure == "session_expired")
            return mtop_reply(res, "FAIL_SYS_SESSION_EXPIRED::Session过期", json::object(), ctx);
        if (failure == "busy")
            return mtop_reply(res, "FAIL_SYS_TRAFFIC_LIMIT::哎哟喂，被挤爆啦，请稍后重试", json::object(), ctx);
        // The body is HTML, so the script cannot parse it and falls back to the HTTP status,
        // showing 请求失败 (500).
        if (failure == "http_500") {
            html_page(res, "<html><body><h1>500 Internal Server Error</h1></body></html>", 500);
            return cors(res, ctx);
        }
        if (failure == "not_json") {
            html_page(res, "<html><body>系统繁忙</body></html>");
            return cors(res, ctx);
        }
        // A success without data: the script falls back to empty objects at each level, so it
        // shows no rows and a page count of 1.
        if (failure == "null_data")
            return mtop_reply(res, "SUCCESS::调用成功", nullptr, ctx);

        const json all = disputes_of(ctx.data(kBackend).value("lists", json::object()), tab);
        json items = json::array();
        // Page 2 at 20 a page starts at index 20 and stops after 20 items or at the end of the
        // list. Widening to size_t before multiplying matters because page comes from the request
        // and can be large enough to overflow an int. A page past the end gives no items.
        for (size_t i = static_cast<size_t>(page - 1) * static_cast<size_t>(size);
             i < all.size() && items.size() < static_cast<size_t>(size); ++i)
            items.push_back(all[i]);
        if (failure == "empty_list")
            items = json::array();
        // Puts a plain text among the dispute objects, second in the list or first if the page is
        // empty. It goes in after the page was cut, so the list can be one longer than the page
        // size, while totalCount does not include it.
        if (failure == "dispute_not_object")
            items.insert(items.begin() + std::min<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(items.size())),
                         json("dispute-unavailable"));
        json list = items;
        // Sends the same items as an object with the keys "0", "1" and so on. The script accepts
        // only an array, so it draws no rows although totalCount still gives the full number.
        if (failure == "list_not_array") {
            list = json::object();
            for (size_t i = 0; i < items.size(); ++i)
                list[std::to_string(i)] = items[i];
        }
        // totalCount covers the whole tab, since the script derives its page count from it.
        // "empty_list" has to set it to 0 as well, or the pager would offer pages for a list that
        // claims to be empty.
        const json grid = {{"disputeGridVOList", list},
                           {"totalCount", failure == "empty_list" ? 0 : all.size()},
                           {"currentPage", page},
                           {"pageSize", size}};
        mtop_reply(res, "SUCCESS::调用成功", {{"resultData", {{"disputeGridInfoVO", grid}}}, {"success", true}}, ctx);
    }

    // Guards both maps below. It is not recursive, so each method locks it in a short block of its
    // own and calls no other locking method from inside.
    std::mutex mutex_;
    std::map<std::string, Session> sessions_;         // cookie token -> session
    std::map<std::string, std::string> tickets_;      // one-time ticket -> cookie token
};

} // namespace

std::unique_ptr<Backend> make_taobao_backend() { return std::make_unique<TaobaoBackend>(); }

} // namespace censhuo::sim
