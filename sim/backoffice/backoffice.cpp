/*
 * Plays a small back office over HTTP: a cookie login, a page that takes a pasted batch of lines,
 * and a version endpoint. Requests are routed by path and method to one private method each; a
 * login puts a token into the session map, and the home and batch pages look the request's cookie
 * up there. A posted batch is split into lines, each line is checked, and the true outcome is
 * recorded before the result page is built. Switches read from the context while a request is
 * answered can delay or bend what the client sees.
 */
#include "sim/backoffice/backoffice.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

using nlohmann::json;

namespace censhuo::sim {

namespace {

const char* const kCookie = "VORNSESSID";

// The exact word "None" counts as a missing value, just like an empty field.
bool is_set(const std::string& field)
{
    return !field.empty() && field != "None";
}

// Empty fields are kept, so n separators give n + 1 fields: "a;;;;b" becomes "a", "" and "b", and
// an empty line gives one empty field. The field count in check_import_line relies on this.
std::vector<std::string> split_fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t pos = 0;
    while (true) {
        size_t sep = line.find(";;", pos);
        if (sep == std::string::npos) {
            fields.push_back(line.substr(pos));
            return fields;
        }
        fields.push_back(line.substr(pos, sep - pos));
        pos = sep + 2;
    }
}

bool is_blank(const std::string& line)
{
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// Only the title is escaped here. The body and the head extra go in as they are, so callers escape
// the data they put into them.
std::string page(const std::string& title, const std::string& body, const std::string& head_extra = "")
{
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
           "</title><style>body{font-family:sans-serif;margin:2em}textarea{width:90%}</style>" + head_extra +
           "</head><body>\n" + body + "\n</body></html>\n";
}

// The upload text area refuses typing: the prototype's value setter (the one a
// browser-control library uses to type) throws for it and key input is dropped,
// while a plain assignment to the element's own value property, which the
// uploader's script fallback uses, still works.
const char* const kRefuseTypingScript = R"JS(
<script>
(function () {
  var ta = document.getElementById('batch_data');
  if (!ta) return;
  var proto = HTMLTextAreaElement.prototype;
  var native = Object.getOwnPropertyDescriptor(proto, 'value');
  Object.defineProperty(ta, 'value', {
    configurable: true,
    get: function () { return native.get.call(this); },
    set: function (v) { native.set.call(this, v); }
  });
  Object.defineProperty(proto, 'value', {
    configurable: true,
    get: native.get,
    set: function (v) {
      if (this === ta) throw new Error('输入框拒绝键入');
      native.set.call(this, v);
    }
  });
  ['keydown', 'keypress', 'beforeinput', 'paste', 'drop'].forEach(function (t) {
    ta.addEventListener(t, function (e) { e.preventDefault(); }, true);
  });
  ta.readOnly = true;
})();
</script>
)JS";

// A zip archive with no entries: just the end-of-central-directory record.
std::string empty_zip()
{
    // Four signature bytes and 18 zeros make the 22-byte record, with its entry counts and comment
    // length at zero. The zeros are appended by count because a string literal would end at the
    // first one.
    std::string zip = "PK\x05\x06";
    zip.append(18, '\0');
    return zip;
}

// Requests run on several server threads at once. The mutex guards the session map alone and is
// released before recording, sleeping or building a page, so a delayed answer does not hold up
// other sessions.
class BackOffice final : public Backend {
public:
    std::string label() const override { return kVornLabel; }

    void handle(const std::string&, const httplib::Request& rq, httplib::Response& rs, SimContext& ctx) override
    {
        // HEAD is routed like GET. A path or method that matches nothing leaves the response
        // untouched, which the Backend contract turns into a 404.
        const std::string& path = rq.path;
        const bool get = rq.method == "GET" || rq.method == "HEAD";
        const bool post = rq.method == "POST";
        if (path == "/login.php" && get)
            return login_page(rs, ctx);
        if (path == "/loginsave.php" && post)
            return login_save(rq, rs, ctx);
        // The refusal page is served on this address, so opening the address again without the
        // form data lands here and goes back to the form.
        if (path == "/loginsave.php" && get)
            return redirect(rs, "/login.php");
        if ((path == "/" || path == "/index.php") && get)
            return home(rq, rs);
        if (path == "/loginout.php" && get)
            return logout(rq, rs, ctx);
        if (path == "/batch_input.php" && get)
            return batch_page(rq, rs, ctx);
        if (path == "/batch_input.php" && post)
            return batch_save(rq, rs, ctx);
        if (path == "/tools/api/version.php" && get)
            return version(rq, rs, ctx);
        if (path == "/tools/vevoz.zip" && get) {
            rs.status = 200;
            rs.set_content(empty_zip(), "application/zip");
            return;
        }
    }

    void reset(SimContext&) override
    {
        // Tokens that browsers still hold match nothing afterwards, so their next visit to a page
        // behind the login is redirected to the form.
        std::lock_guard lock(mutex_);
        sessions_.clear();
    }

private:
    // Returns "" for a missing cookie and for an unknown or ended token. That is unambiguous
    // because login_save never opens a session for an empty account. The account is returned as a
    // copy, so it stays valid after the lock is released.
    std::string session_account(const httplib::Request& rq)
    {
        const std::string token = request_cookie(rq, kCookie);
        if (token.empty())
            return "";
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(token);
        return it == sessions_.end() ? "" : it->second;
    }

    void login_page(httplib::Response& rs, SimContext& ctx)
    {
        // The delay is in seconds and may be a fraction: 1.5 becomes a timeout of 1500
        // milliseconds. A value that is not a number counts as 0.
        const json delay = ctx.switch_value(label(), "account_field_delay", 0);
        const double seconds = delay.is_number() ? delay.get<double>() : 0;
        const std::string account_input = "<input type=\"text\" name=\"name\" id=\"name\" size=\"24\">";
        std::string account_slot = "<span id=\"account_slot\">" + account_input + "</span>";
        std::string script;
        // The slot is served empty and the script puts the input in later, so a client has to wait
        // for the field. The input's HTML holds double quotes only, which lets it sit inside the
        // script's single-quoted string.
        if (seconds > 0) {
            account_slot = "<span id=\"account_slot\"></span>";
            script = "<script>setTimeout(function(){document.getElementById('account_slot').innerHTML='" +
                     account_input + "';}," + std::to_string(static_cast<long long>(seconds * 1000)) +
                     ");</script>";
        }
        html_page(rs, page("vorn 后台登录",
                           "<h2>vorn 后台登录</h2>\n"
                           "<form method=\"post\" action=\"/loginsave.php\">\n"
                           "<p>账号：" + account_slot + "</p>\n"
                           "<p>密码：<input type=\"password\" name=\"pass\" id=\"pass\" size=\"24\"></p>\n"
                           "<p><input type=\"submit\" alt=\"Submit\" value=\"登 录\"></p>\n"
                           "</form>" + script));
    }

    void login_save(const httplib::Request& rq, httplib::Response& rs, SimContext& ctx)
    {
        const std::string account = rq.get_param_value("name");
        const std::string password = rq.get_param_value("pass");
        bool ok = false;
        // A data set without an account list yields an empty array, and every login is then
        // refused.
        const json accounts = ctx.data(label()).value("accounts", json::array());
        for (const auto& a : accounts) {
            // An empty account is refused even if the data set lists one, since session_account
            // uses "" for nobody logged in.
            if (a.is_object() && a.value("username", "") == account && a.value("password", "") == password &&
                !account.empty()) {
                ok = true;
                break;
            }
        }
        ctx.record(label(), "login", {{"account", account}, {"ok", ok}});
        // A busy back office: the login is checked and recorded at once, its answer comes late.
        const json late = ctx.switch_value(label(), "login_answer_delay_ms", nullptr);
        // The wait holds this worker thread but no lock. The recording above is already visible
        // while the client still waits.
        if (late.is_number() && late.get<double>() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(late.get<long long>()));
        // A refusal has status 200 and sets no cookie, so a client must tell it from the page or
        // its address, not from the status.
        if (!ok) {
            html_page(rs, page("登录失败", "<h2>登录失败</h2>\n<p class=\"error\">账号或密码错误</p>\n"
                                           "<p><a href=\"/login.php\">重新登录</a></p>"));
            return;
        }
        const std::string token = random_token();
        {
            // The session must exist before the redirect is answered, because the browser's next
            // request for the home page looks it up. Logging in again adds a token and leaves
            // earlier ones valid.
            std::lock_guard lock(mutex_);
            sessions_[token] = account;
        }
        // The browser drops the cookie after 86400 seconds, one day. The map has no expiry of its
        // own: an entry stays until logout or reset.
        rs.set_header("Set-Cookie", std::string(kCookie) + "=" + token +
                                        "; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax");
        redirect(rs, "/");
    }

    void home(const httplib::Request& rq, httplib::Response& rs)
    {
        const std::string account = session_account(rq);
        if (account.empty())
            return redirect(rs, "/login.php");
        html_page(rs, page("vorn 后台", "<h2>vorn 后台</h2>\n<p id=\"account\">当前账号：" + html_escape(account) +
                                           "</p>\n<ul><li><a href=\"/batch_input.php\">批量导入退货</a></li>"
                                           "<li><a href=\"/loginout.php\">退出登录</a></li></ul>"));
    }

    void logout(const httplib::Request& rq, httplib::Response& rs, SimContext& ctx)
    {
        const std::string token = request_cookie(rq, kCookie);
        std::string account;
        {
            // Lookup and removal share one lock, so two logouts with the same token cannot both
            // find it. The account is copied first because erasing the entry destroys it.
            std::lock_guard lock(mutex_);
            auto it = sessions_.find(token);
            if (it != sessions_.end()) {
                account = it->second;
                sessions_.erase(it);
            }
        }
        ctx.record(label(), "logout", {{"account", account}});
        // A cookie of the same name and path with an age of 0 makes the browser delete the one it
        // holds.
        rs.set_header("Set-Cookie", std::string(kCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
        redirect(rs, "/login.php");
    }

    void batch_page(const httplib::Request& rq, httplib::Response& rs, SimContext& ctx)
    {
        if (session_account(rq).empty())
            return redirect(rs, "/login.php");
        // This switch changes the address the form posts to; anything but a text keeps the normal
        // one.
        const json action = ctx.switch_value(label(), "import_action", nullptr);
        // The text is later dumped as JSON with non-ASCII characters escaped, which makes it a
        // quoted JavaScript string: quotes and line breaks in it cannot end the literal early. The
        // confirm question is written the same way.
        const json alert = ctx.switch_value(label(), "import_alert", nullptr);
        std::string body = "<h2>批量导入退货</h2>\n";
        // A notice in an alert, as some back offices show one: it stops the page
        // (its parser, its scripts, its load) until somebody closes it.
        if (alert.is_string())
            body += "<script>alert(" + alert.dump(-1, ' ', true) + ");</script>\n";
        body +=
            "<p>每行一条记录：快递单号;;订单号;;退货原因;;退货时间;;店铺名称</p>\n"
            "<form method=\"post\" action=\"" +
            html_escape(action.is_string() ? action.get<std::string>() : std::string("/batch_input.php")) +
            "\">\n"
            "<textarea id=\"batch_data\" name=\"batch_data\" rows=\"20\" cols=\"100\"></textarea>\n";
        if (!ctx.switch_on(label(), "submit_button_missing"))
            body += "<p><input type=\"submit\" value=\"开始导入\"></p>\n";
        // A question before the import, answered in a dialog.
        const json confirm = ctx.switch_value(label(), "import_confirm", nullptr);
        // The script stands after the form's opening tag, so the form already exists when it runs.
        // Answering no cancels the submit, and nothing is posted.
        if (confirm.is_string())
            body += "<script>document.forms[0].addEventListener('submit', function (e) { if (!confirm(" +
                    confirm.dump(-1, ' ', true) + ")) e.preventDefault(); });</script>\n";
        body += "</form>";
        // This must follow the text area in the page, since the script looks the element up as
        // soon as it runs and gives up when there is none.
        if (ctx.switch_on(label(), "textarea_refuses_typing"))
            body += kRefuseTypingScript;
        html_page(rs, page("批量导入", body));
    }

    void batch_save(const httplib::Request& rq, httplib::Response& rs, SimContext& ctx)
    {
        // The session is checked before anything else: a batch posted without a login is
        // redirected, with nothing checked or recorded.
        const std::string account = session_account(rq);
        if (account.empty())
            return redirect(rs, "/login.php");
        // An error status in front of the import (a proxy's, say): nothing is imported.
        const json status = ctx.switch_value(label(), "import_status", 200);
        if (status.is_number_integer() && status.get<int>() != 200) {
            const std::string code = std::to_string(status.get<int>());
            html_page(rs, "<html><head><title>" + code + "</title></head><body><h1>" + code +
                              "</h1><p>请求被拒绝</p></body></html>",
                      status.get<int>());
            return;
        }
        const ImportOutcome outcome = check_import_text(rq.get_param_value("batch_data"));
        json refused = json::array();
        for (const auto& line : outcome.accepted)
            ctx.record(label(), "import_line", {{"account", account}, {"line", line}, {"fields", split_fields(line)}});
        for (const auto& r : outcome.refused)
            refused.push_back({{"line_no", r.line_no}, {"line", r.line}, {"reason", r.reason}});
        // Both counts come from the outcome, so blank lines are in neither.
        const size_t success = outcome.accepted.size();
        const size_t failure = outcome.refused.size();
        ctx.record(label(), "import", {{"account", account},
                                       {"lines", success + failure},
                                       {"success", success},
                                       {"failure", failure},
                                       {"refused", refused}});

        // What the page shows may be bent by switches; the recording above stays true.
        std::string shown_success = std::to_string(success);
        std::string shown_failure = std::to_string(failure);
        const json counts = ctx.switch_value(label(), "result_counts", nullptr);
        // Each count can be replaced alone. A text is shown without quotes and any other value as
        // its JSON, so odd results such as null can be shown too.
        if (counts.is_object()) {
            if (counts.contains("success"))
                shown_success = counts["success"].is_string() ? counts["success"].get<std::string>()
                                                              : counts["success"].dump();
            if (counts.contains("failure"))
                shown_failure = counts["failure"].is_string() ? counts["failure"].get<std::string>()
                                                              : counts["failure"].dump();
        }
        // Applied after the counts, so this text wins over a success count given there.
        const json success_text = ctx.switch_value(label(), "result_success_text", nullptr);
        if (success_text.is_string())
            shown_success = success_text.get<std::string>();
        // Any value other than "ascii" keeps the full-width colon.
        const bool ascii = ctx.switch_value(label(), "result_colon", "full") == "ascii";
        const std::string colon = ascii ? ":" : "：";

        std::string body = "<h2>导入结果</h2>\n<p id=\"result\">成功" + colon + html_escape(shown_success) +
                           "条，失败" + colon + html_escape(shown_failure) + "条</p>\n";
        // This list comes from the real outcome, so it can disagree with counts bent by the
        // switches.
        if (!outcome.refused.empty()) {
            body += "<h3>未导入的行</h3>\n<ul id=\"refused\">\n";
            for (const auto& r : outcome.refused)
                body += "<li>第" + std::to_string(r.line_no) + "行（" + html_escape(r.reason) +
                        "）：<code>" + html_escape(r.line) + "</code></li>\n";
            body += "</ul>\n";
        }
        body += "<p><a href=\"/batch_input.php\">继续导入</a> <a href=\"/\">返回首页</a></p>";
        const std::string html = page("导入结果", body);
        // A slow back office: imported and recorded, the result page starts at once
        // and its counts come that much later.
        const json delay = ctx.switch_value(label(), "import_delay_ms", nullptr);
        if (delay.is_number() && delay.get<double>() > 0) {
            // The body starts with the first heading of the page, so the cut falls just before it:
            // the head goes out at once, while the counts are in the delayed rest.
            const auto split = html.find("<h2>");
            const auto ms = std::chrono::milliseconds(delay.get<long long>());
            rs.status = 200;
            rs.set_header("Cache-Control", "no-store");
            // The provider runs after this method has returned, so it owns copies of both halves
            // instead of referring to locals.
            rs.set_chunked_content_provider(
                "text/html; charset=utf-8",
                [head = html.substr(0, split), rest = html.substr(split), ms](size_t, httplib::DataSink& sink) {
                    sink.write(head.data(), head.size());
                    std::this_thread::sleep_for(ms);
                    sink.write(rest.data(), rest.size());
                    // Ends the chunked body; without it the server would call the provider again
                    // and send the page twice.
                    sink.done();
                    return true;
                });
            return;
        }
        html_page(rs, html);
    }

    // The version endpoint. "version_case" picks one of the named replies below;
    // the single switches (delay, status, body, reply) still apply on top of it.
    void version(const httplib::Request& rq, httplib::Response& rs, SimContext& ctx)
    {
        // Recorded before any delay or error status, so requests that get a bad answer or give up
        // waiting are counted too.
        ctx.record(label(), "version", json::object());
        const json named = ctx.switch_value(label(), "version_case", "");
        const std::string which = named.is_string() ? named.get<std::string>() : "";
        VersionCase c = version_case(which, "http://" + rq.get_header_value("Host"));

        // A number replaces the delay of the named case, so 0 cancels the wait of "slow". Negative
        // numbers are raised to 0.
        const json delay = ctx.switch_value(label(), "version_delay_ms", nullptr);
        if (delay.is_number())
            c.delay_ms = std::max<long long>(0, delay.get<long long>());
        if (c.delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));

        const json status = ctx.switch_value(label(), "version_status", 200);
        // Since 200 is also the fallback, it means no override here: "not_found" keeps its 404
        // even with the switch at 200.
        if (status.is_number_integer() && status.get<int>() != 200)
            c.status = status.get<int>();
        // An error status ends the answer here, so the body, reply, padding and pacing switches
        // have no effect on it.
        if (c.status != 200) {
            html_page(rs, "<h1>" + std::to_string(c.status) + "</h1>", c.status);
            return;
        }
        // The first source that is set supplies the body: the version_body text, the case's own
        // body, the version_reply switch, the case's reply, the data set's reply, and last an
        // empty object. The two bodies are sent as they are, so they need not be JSON.
        const json raw = ctx.switch_value(label(), "version_body", nullptr);
        if (raw.is_string())
            c.body = raw.get<std::string>();
        if (!c.body) {
            json reply = ctx.switch_value(label(), "version_reply", nullptr);
            if (reply.is_null())
                reply = c.reply;
            if (reply.is_null())
                reply = ctx.data(label()).value("version_reply", json::object());
            // Invalid UTF-8 is replaced instead of making the dump throw.
            c.body = reply.dump(-1, ' ', false, json::error_handler_t::replace);
        }
        send_version_body(rs, std::move(*c.body), ctx.switch_value(label(), "version_pad_bytes", nullptr),
                          ctx.switch_value(label(), "version_pad_chunked", false),
                          ctx.switch_value(label(), "version_byte_ms", nullptr));
    }

    // The version body as it is, or bent for the update check's bounds: padded with
    // blanks (still the same JSON) to a size, sent in chunks without a length, or a
    // byte at a time. A sender stops as soon as the client has gone.
    static void send_version_body(httplib::Response& rs, std::string body, const json& pad, const json& chunked,
                                  const json& byte_ms)
    {
        rs.status = 200;
        rs.set_header("Cache-Control", "no-store");
        const char* type = "application/json; charset=utf-8";
        // This is the number of blanks added after the body, not the final size: a body of 40
        // bytes with a pad of 1000 gives 1040 bytes.
        const std::uint64_t padding =
            pad.is_number_integer() ? static_cast<std::uint64_t>(std::max<long long>(0, pad.get<long long>())) : 0;
        // Zero stands for no pacing. Any number given is raised to at least 1 millisecond, so
        // setting 0 still sends byte by byte.
        const long long every = byte_ms.is_number() ? std::max<long long>(1, byte_ms.get<long long>()) : 0;
        if (padding == 0 && every == 0 && !(chunked.is_boolean() && chunked.get<bool>())) {
            rs.set_content(body, type);
            return;
        }
        // The size must be taken before the next statement moves the body into the lambda.
        const std::uint64_t total = body.size() + padding;
        // Pieces of 16 KiB, or single bytes with their pause; 0 when the client has
        // gone or everything was sent.
        auto piece = [body = std::move(body), total, every](std::uint64_t offset, httplib::DataSink& sink) {
            if (offset >= total)
                return std::uint64_t(0);
            if (every > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(every));
            // The last piece is cut to what is left: a total of 20000 bytes goes out as 16384 and
            // then 3616.
            const std::uint64_t n = std::min<std::uint64_t>(every > 0 ? 1 : 16 * 1024, total - offset);
            std::string out;
            out.reserve(n);
            // Positions past the end of the body become blanks, so one piece may hold the end of
            // the body and the start of the padding.
            for (std::uint64_t i = offset; i < offset + n; ++i)
                out.push_back(i < body.size() ? body[i] : ' ');
            // A result of 0 makes both providers below return false, which stops the transfer.
            return sink.is_writable() && sink.write(out.data(), out.size()) ? n : std::uint64_t(0);
        };
        if (chunked.is_boolean() && chunked.get<bool>()) {
            // The lambda counts what it has sent in its own variable and is mutable for that
            // reason. Once everything is out, one more call finds nothing left and ends the body
            // with done().
            rs.set_chunked_content_provider(
                type, [piece, total, sent = std::uint64_t(0)](size_t, httplib::DataSink& sink) mutable {
                    if (sent >= total) {
                        sink.done();
                        return true;
                    }
                    const std::uint64_t n = piece(sent, sink);
                    sent += n;
                    return n > 0;
                });
            return;
        }
        // Here the total is announced as the content length, and the server passes the running
        // offset back in until that many bytes are written. The requested length is ignored
        // because piece limits itself.
        rs.set_content_provider(total, type, [piece](size_t offset, size_t, httplib::DataSink& sink) {
            return piece(offset, sink) > 0;
        });
    }

    // The defaults mean that the case chooses nothing: status 200, no delay, and a reply looked up
    // elsewhere.
    struct VersionCase {
        int status = 200;
        std::optional<std::string> body; // served as it is
        json reply;                      // null: the data set's reply
        long long delay_ms = 0;
    };

    // The named replies of "version_case". origin is the scheme and host the request
    // came in on, so a download address points back at this simulator.
    static VersionCase version_case(const std::string& which, const std::string& origin)
    {
        // An empty name returns the defaults. A name that matches no branch throws, which the
        // Backend contract answers with a 500 carrying the name, so a misspelled case does not
        // pass as a normal reply.
        VersionCase c;
        if (which.empty())
            return c;
        if (which == "newer")
            c.reply = {{"version", "1.2.0"},
                       {"info", "修复登录后账号不显示的问题\n上传结果显示更快"},
                       {"download_url", origin + "/tools/vevoz.zip?v=1.2.0"}};
        else if (which == "newer_bare")
            c.reply = {{"version", "1.2.0"}};
        else if (which == "same")
            c.reply = {{"version", "1.1.0"}, {"info", "当前为最新版本"}};
        else if (which == "older")
            c.reply = {{"version", "1.0.9"}};
        else if (which == "not_found")
            c.status = 404;
        else if (which == "not_json")
            c.body = "<html><body>系统维护中</body></html>";
        else if (which == "version_not_text")
            c.reply = {{"version", 120}};
        else if (which == "slow")
            c.delay_ms = 11000;
        else
            throw std::runtime_error("unknown version_case: " + which);
        return c;
    }

    std::mutex mutex_;
    // A session is in effect exactly while its token is in this map.
    std::map<std::string, std::string> sessions_; // token -> account
};

} // namespace

// The checks run in order and the first one that fails gives the reason. The third field, the
// return reason, is not checked, so it may be empty.
std::optional<std::string> check_import_line(const std::string& line)
{
    const std::vector<std::string> fields = split_fields(line);
    // Exactly four separators are needed. A ";;" inside the return reason makes six fields, and
    // the line is refused.
    if (fields.size() != 5)
        return "字段数应为5，实为" + std::to_string(fields.size());
    const std::string& tracking = fields[0];
    const std::string& order = fields[1];
    const std::string& time = fields[3];
    const std::string& shop = fields[4];
    // One of the two numbers is enough; only a line with neither is refused.
    if (!is_set(tracking) && !is_set(order))
        return "快递单号和订单号均为空";
    // A date, optionally with a time of day; "None" or empty when the platform gave none.
    static const std::regex time_pattern(R"(\d{4}-\d{1,2}-\d{1,2}( \d{1,2}:\d{2}(:\d{2})?)?)");
    // The whole field must have this shape: "2024-1-5 9:30" passes, "2024/1/5" does not. The
    // pattern is static, so it is compiled once and shared by all threads.
    if (is_set(time) && !std::regex_match(time, time_pattern))
        return "退货时间格式不正确";
    if (!is_set(shop))
        return "店铺名称为空";
    return std::nullopt;
}

ImportOutcome check_import_text(const std::string& text)
{
    ImportOutcome outcome;
    size_t pos = 0;
    int line_no = 0;
    // The comparison includes the end of the text, so an empty text or one ending in a line break
    // yields a last empty line, which is skipped as blank. With no line break left, pos becomes
    // size + 1 and the loop ends.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        ++line_no;
        // Without this the carriage return would stay at the end of the shop name and in the
        // recorded line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line that is not blank is checked and stored with its spaces; nothing is trimmed.
        if (!is_blank(line)) {
            if (auto reason = check_import_line(line))
                outcome.refused.push_back({line_no, line, *reason});
            else
                outcome.accepted.push_back(line);
        }
        pos = end + 1;
    }
    return outcome;
}

// The class is local to this source, so other code can create it only through this factory.
std::unique_ptr<Backend> make_backoffice_backend()
{
    return std::make_unique<BackOffice>();
}

} // namespace censhuo::sim
