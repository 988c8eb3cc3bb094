// The simulated vorn back office over plain HTTP: upload-line checks and counts,
// login sessions per cookie jar, the import page's switches, the version endpoint.

#include "sim/backoffice/backoffice.h"
#include "sim/core/simulator.h"

#include "sim_http.h"

#include <gtest/gtest.h>

using nlohmann::json;
using censhuo::sim::check_import_line;
using censhuo::sim::check_import_text;

namespace {

// Drives the simulated back office over plain HTTP and checks its import rules, login sessions,
// page switches and version endpoint. The first two tests call the line and text checks directly.
// The others use a fixture that starts a new simulator per test, sends requests through clients
// with separate cookie jars, and compares the replies with what the simulator recorded. Switches
// act on the running simulator, so a test sets them before the request they should affect, and
// they stay set until changed. This constant is an upload line that passes all checks.
const char* const kGood = "YT01;;A88;;不想要了;;2024-03-05 14:07:09;;示例店";

class BackOffice : public ::testing::Test {
protected:
    void SetUp() override
    {
        censhuo::sim::SimOptions o;
        o.data_folder = std::filesystem::path();
        // Two accounts allow sessions to be told apart. One password contains the ";;" that
        // separates upload fields, so a login must take it as plain text. The full-width colon
        // setting is what the result checks below rely on unless they change it.
        o.data["vorn"] = {
            {"accounts", {{{"username", "alice"}, {"password", "p@ss;;1"}}, {{"username", "bob"}, {"password", "x"}}}},
            {"version_reply", {{"version", "1.2.0"}, {"info", "修复"}}},
            {"switches", {{"result_colon", "full"}}},
        };
        sim = std::make_unique<censhuo::sim::Simulator>(o);
        sim->add_backend(censhuo::sim::make_backoffice_backend());
        sim->start();
        // The port is only known once the simulator has started. This host name goes out with each
        // request and leads to the vorn pages.
        host = "vorn.localhost:" + std::to_string(sim->port());
    }

    // Each call gives a client with an empty cookie jar, which stands for a separate browser
    // profile.
    HostClient profile() { return HostClient(sim->port(), host); }
    // Returns the client that now holds the session cookie; a request from any other client is
    // still logged out. A redirect marks a successful login, while a refused one answers 200.
    HostClient logged_in(const std::string& account = "alice", const std::string& password = "p@ss;;1")
    {
        HostClient c = profile();
        auto r = c.post_form("/loginsave.php", {{"name", account}, {"pass", password}});
        // An EXPECT is needed here because the ASSERT macros return without a value and can't be
        // used in a function that returns a client.
        EXPECT_EQ(r->status, 302);
        return c;
    }
    void set_switch(const std::string& name, json value) { sim->context().set_switch("vorn", name, std::move(value)); }
    // Takes the client by reference so that its session is used. The page answers 200 even if
    // lines are refused; the counts are in the body.
    std::string upload(HostClient& c, const std::string& text)
    {
        auto r = c.post_form("/batch_input.php", {{"batch_data", text}});
        EXPECT_EQ(r->status, 200);
        return r->body;
    }

    // Created anew in SetUp, so sessions, switches and recordings don't pass from one test to
    // another.
    std::unique_ptr<censhuo::sim::Simulator> sim;
    std::string host;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(ImportLine, AcceptsFiveFieldsAndRefusesTheRest)
{
    struct Case { std::string line; bool ok; std::string reason_part; };
    // A line needs exactly five fields, a tracking or an order number, a readable or absent time,
    // and a shop. None and an empty text both count as missing. A separator inside the reason
    // shifts the count: 原因;;含;;分隔 turns five fields into seven. The last line does have five
    // fields, but the fifth is empty, so the shop is the reason given.
    const std::vector<Case> cases = {
        {kGood, true, ""},
        {"YT01;;A88;;不想要了;;None;;示例店", true, ""},                // absent time
        {"YT01;;A88;;;;None;;示例店", true, ""},                        // empty reason
        {"None;;A88;;None;;2024-3-5 9:07;;示例店", true, ""},           // absent tracking number, short time
        {"YT01;;None;;拒收;;2024-03-05;;店", true, ""},                  // absent order number, date only
        {"YT01;;A88;;原因;;2024-03-05 14:07:09", false, "实为4"},
        {"YT01;;A88;;原因;;含;;分隔;;2024-03-05 14:07:09;;店", false, "实为7"},
        {"None;;None;;原因;;None;;店", false, "均为空"},
        {";;;;原因;;None;;店", false, "均为空"},
        {"YT01;;A88;;原因;;昨天;;店", false, "时间"},
        {"YT01;;A88;;原因;;2024-03-05 14:07:09;;None", false, "店铺"},
        {"YT01;;A88;;原因;;2024-03-05 14:07:09;;", false, "店铺"},
    };
    for (const auto& c : cases) {
        // An empty optional means the line was accepted; otherwise it holds the reason for the
        // refusal.
        auto reason = check_import_line(c.line);
        EXPECT_EQ(!reason.has_value(), c.ok) << c.line;
        if (reason) {
            EXPECT_TRUE(contains(*reason, c.reason_part)) << c.line << " -> " << *reason;
        }
    }
}

TEST(ImportText, SplitsLinesSkipsBlanksAndNumbersEveryLine)
{
    // A browser submits a textarea with CRLF; a field holding a line feed breaks its
    // record into two lines that are both refused, never into a shifted record.
    const std::string text = std::string(kGood) + "\r\n\r\nYT02;;A89;;第一行\r\n第二行;;None;;示例店\r\n" + kGood;
    auto outcome = check_import_text(text);
    ASSERT_EQ(outcome.accepted.size(), 2u);
    EXPECT_EQ(outcome.accepted[0], kGood);
    ASSERT_EQ(outcome.refused.size(), 2u);
    EXPECT_EQ(outcome.refused[0].line_no, 3);
    // The exact match also shows that the carriage return was removed from the line's end.
    EXPECT_EQ(outcome.refused[0].line, "YT02;;A89;;第一行");
    EXPECT_EQ(outcome.refused[1].line_no, 4);
    EXPECT_TRUE(check_import_text("").accepted.empty());
    // A line holding only a space counts as blank, not as a refused line.
    EXPECT_TRUE(check_import_text("\n \n").refused.empty());
}

TEST_F(BackOffice, LoginPageCarriesTheLocators)
{
    HostClient c = profile();
    auto r = c.get("/login.php");
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(contains(r->body, "name=\"name\""));
    EXPECT_TRUE(contains(r->body, "name=\"pass\""));
    EXPECT_TRUE(contains(r->body, "alt=\"Submit\""));
    EXPECT_TRUE(contains(r->body, "action=\"/loginsave.php\""));

    set_switch("account_field_delay", 3);
    auto late = c.get("/login.php");
    // With the delay on, the account field must not stand ready in its span; a script adds it
    // after 3 seconds, hence the 3000 looked for next. The password field isn't delayed.
    EXPECT_FALSE(contains(late->body, "<input type=\"text\" name=\"name\" id=\"name\" size=\"24\"></span>"));
    EXPECT_TRUE(contains(late->body, "},3000);"));
    EXPECT_TRUE(contains(late->body, "name=\"pass\""));
}

TEST_F(BackOffice, SessionsBelongToOneCookieJar)
{
    HostClient stranger = profile();
    auto home = stranger.get("/");
    EXPECT_EQ(home->status, 302);
    EXPECT_EQ(home->get_header_value("Location"), "/login.php");

    // Refused logins stay on loginsave.php and set no cookie.
    for (auto [account, password] : std::vector<std::pair<std::string, std::string>>{
             {"alice", "wrong"}, {"", ""}, {"carol", "p@ss;;1"}, {"alice", "p@ss;;1 "}}) {
        // Covers a wrong password, empty input, an unknown account with a password that exists,
        // and a trailing space, which must not be trimmed away.
        auto r = stranger.post_form("/loginsave.php", {{"name", account}, {"pass", password}});
        EXPECT_EQ(r->status, 200) << account;
        EXPECT_TRUE(contains(r->body, "账号或密码错误"));
        EXPECT_TRUE(stranger.cookies().empty());
    }

    HostClient alice = logged_in();
    HostClient bob = logged_in("bob", "x");
    auto alice_home = alice.get("/");
    ASSERT_EQ(alice_home->status, 200);
    EXPECT_TRUE(contains(alice_home->body, "当前账号：alice"));
    EXPECT_TRUE(contains(bob.get("/")->body, "当前账号：bob"));
    // Two others have logged in by now, yet the client without a cookie is still sent to the login
    // page.
    EXPECT_EQ(stranger.get("/")->status, 302);
    EXPECT_EQ(alice.get("/loginsave.php")->status, 302);

    // Logging out ends this profile's login only; the old token is dead too.
    const std::string old_token = alice.cookies().at("VORNSESSID");
    auto out = alice.get("/loginout.php");
    EXPECT_EQ(out->status, 302);
    EXPECT_EQ(out->get_header_value("Location"), "/login.php");
    EXPECT_EQ(alice.get("/")->status, 302);
    HostClient replay = profile();
    httplib::Client raw("127.0.0.1", sim->port());
    // Sends the saved token by hand through a bare client, since alice's own jar may no longer
    // hold it. The redirect proves that the session ended on the server and not just in the cookie
    // jar.
    EXPECT_EQ(raw.Get("/", {{"Host", host}, {"Cookie", "VORNSESSID=" + old_token}})->status, 302);
    EXPECT_EQ(bob.get("/")->status, 200);

    // What was recorded never holds a password.
    json logins = sim->received("vorn", "login");
    // Four refused attempts plus alice and bob make six, in order of arrival, so index 4 is
    // alice's successful login.
    ASSERT_EQ(logins.size(), 6u);
    // Compares the whole item, so an additional recorded field would fail here.
    EXPECT_EQ(logins[4]["item"], json({{"account", "alice"}, {"ok", true}}));
    EXPECT_EQ(logins[0]["item"]["ok"], false);
    EXPECT_FALSE(contains(logins.dump(), "p@ss"));
    EXPECT_EQ(sim->received("vorn", "logout")[0]["item"]["account"], "alice");

    // A reset drops every session.
    sim->reset();
    // Bob's client still sends its cookie, but the server no longer knows the session.
    EXPECT_EQ(bob.get("/")->status, 302);
}

TEST_F(BackOffice, ImportNeedsALogin)
{
    HostClient stranger = profile();
    EXPECT_EQ(stranger.get("/batch_input.php")->status, 302);
    auto r = stranger.post_form("/batch_input.php", {{"batch_data", kGood}});
    EXPECT_EQ(r->status, 302);
    // The posted line is valid, so only the missing login can have kept it out of the recording.
    EXPECT_TRUE(sim->received("vorn", "import_line").empty());
}

TEST_F(BackOffice, ImportCountsAndRecordsAcceptedLines)
{
    HostClient c = logged_in();
    auto page = c.get("/batch_input.php");
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(contains(page->body, "id=\"batch_data\""));
    EXPECT_TRUE(contains(page->body, "value=\"开始导入\""));
    // Before an upload the page must show no count, or a reader could take it for a result.
    EXPECT_FALSE(contains(page->body, "成功："));

    const std::string second = "None;;B2;;拒收;;None;;示例店";
    const std::string body = upload(c, std::string(kGood) + "\r\nbad line\r\n" + second + "\r\nA;;B;;C\r\n");
    EXPECT_TRUE(contains(body, "成功：2条")) << body;
    EXPECT_TRUE(contains(body, "失败：2条")) << body;
    EXPECT_TRUE(contains(body, "bad line"));

    json lines = sim->received("vorn", "import_line");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["item"]["line"], kGood);
    EXPECT_EQ(lines[1]["item"]["line"], second);
    // The fields are recorded as sent: None stays a word and isn't turned into null.
    EXPECT_EQ(lines[1]["item"]["fields"], json({"None", "B2", "拒收", "None", "示例店"}));
    EXPECT_EQ(lines[0]["item"]["account"], "alice");
    json imports = sim->received("vorn", "import");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0]["item"]["success"], 2);
    EXPECT_EQ(imports[0]["item"]["failure"], 2);
    EXPECT_EQ(imports[0]["item"]["refused"][0]["line_no"], 2);

    // An empty upload still reports a result, with both counts at zero.
    EXPECT_TRUE(contains(upload(c, ""), "成功：0条，失败：0条"));
}

TEST_F(BackOffice, SwitchesBendTheImportPages)
{
    HostClient c = logged_in();
    set_switch("submit_button_missing", true);
    set_switch("textarea_refuses_typing", true);
    auto page = c.get("/batch_input.php")->body;
    EXPECT_FALSE(contains(page, "开始导入"));
    EXPECT_TRUE(contains(page, "id=\"batch_data\""));
    EXPECT_TRUE(contains(page, "ta.readOnly = true"));
    set_switch("submit_button_missing", false);
    set_switch("textarea_refuses_typing", false);
    page = c.get("/batch_input.php")->body;
    EXPECT_TRUE(contains(page, "开始导入"));
    EXPECT_FALSE(contains(page, "readOnly"));

    struct Case { json colon; json success_text; json counts; std::vector<std::string> present; std::vector<std::string> absent; };
    // Each row holds the colon style, a text in place of the success number, and a pair of counts
    // in place of the real ones; null leaves that part alone. In the second row 若干 replaces only
    // the success number, so the failure count still shows the real 1.
    const std::vector<Case> cases = {
        {"ascii", nullptr, nullptr, {"成功:1条", "失败:1条"}, {"成功：", "失败："}},
        {"full", "若干", nullptr, {"成功：若干条", "失败：1条"}, {"成功：1"}},
        {"full", nullptr, {{"success", 12}, {"failure", 0}}, {"成功：12条", "失败：0条"}, {}},
        {"full", nullptr, {{"success", 0}, {"failure", 0}}, {"成功：0条", "失败：0条"}, {}},
    };
    for (const auto& k : cases) {
        // All three switches are set in every round, so a value from the previous row can't
        // linger.
        set_switch("result_colon", k.colon);
        set_switch("result_success_text", k.success_text);
        set_switch("result_counts", k.counts);
        // One good and one broken line make the true counts 1 and 1, which differ from the counts
        // the last two rows put on the page.
        const std::string result = upload(c, std::string(kGood) + "\nbroken");
        for (const auto& p : k.present)
            EXPECT_TRUE(contains(result, p)) << p << "\n" << result;
        for (const auto& a : k.absent)
            EXPECT_FALSE(contains(result, a)) << a << "\n" << result;
    }
    // The recording keeps the true counts whatever the page shows.
    for (const auto& entry : sim->received("vorn", "import"))
        EXPECT_EQ(entry["item"]["success"], 1);
}

TEST_F(BackOffice, SwitchesForResultsThatCannotBeRead)
{
    HostClient c = logged_in();
    // The form posts where the switch says; an alert stops the page before the form.
    set_switch("import_action", "http://127.0.0.1:9/batch_input.php");
    set_switch("import_alert", "系统通知：今晚维护");
    set_switch("import_confirm", "确定导入吗？");
    auto page = c.get("/batch_input.php")->body;
    EXPECT_TRUE(contains(page, "if (!confirm(\"\\u786e"));
    EXPECT_TRUE(contains(page, "action=\"http://127.0.0.1:9/batch_input.php\""));
    const auto alert_at = page.find("<script>alert(\"\\u7cfb");
    ASSERT_NE(alert_at, std::string::npos) << page;
    // The alert has to come before the text area in the page, so that it opens before the form has
    // been parsed.
    EXPECT_LT(alert_at, page.find("batch_data"));

    // An error status in front of the import: nothing is imported.
    for (int status : {413, 502}) {
        set_switch("import_status", status);
        auto r = c.post_form("/batch_input.php", {{"batch_data", kGood}});
        // Stops the test if no reply came, since the next line reads from it.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status);
        EXPECT_FALSE(contains(r->body, "成功："));
    }
    EXPECT_TRUE(sim->received("vorn", "import").empty());
    // A late answer still imports (and records) the batch.
    set_switch("import_status", nullptr);
    // The status switch was cleared first; while it is set, the request is answered before any
    // import takes place.
    set_switch("import_delay_ms", 50);
    EXPECT_TRUE(contains(upload(c, kGood), "成功：1条，失败：0条"));
    // Exactly one line in total also confirms that the 413 and 502 rounds left nothing behind.
    EXPECT_EQ(sim->received("vorn", "import_line").size(), 1u);
}

// The named replies of the version endpoint, and the single switches on top of them.
TEST_F(BackOffice, VersionEndpointNamedCases)
{
    const std::string address = "127.0.0.1:" + std::to_string(sim->port());
    // Uses the numeric address as host, and the expected download link of the "newer" case is
    // built from the same address and port.
    HostClient by_address(sim->port(), address);
    struct Case {
        const char* which;
        int status;
        json reply; // null: the body is not JSON
    };
    // Each named case fixes both status and body. One has a number as its version, one is a 404
    // and one a 200 without JSON; an unknown name gives 500 and doesn't fall back to a default
    // reply.
    const Case cases[] = {
        {"newer", 200,
         {{"version", "1.2.0"},
          {"info", "修复登录后账号不显示的问题\n上传结果显示更快"},
          {"download_url", "http://" + address + "/tools/vevoz.zip?v=1.2.0"}}},
        {"newer_bare", 200, {{"version", "1.2.0"}}},
        {"same", 200, {{"version", "1.1.0"}, {"info", "当前为最新版本"}}},
        {"older", 200, {{"version", "1.0.9"}}},
        {"version_not_text", 200, {{"version", 120}}},
        {"not_found", 404, nullptr},
        {"not_json", 200, nullptr},
        {"no such case", 500, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        set_switch("version_case", c.which);
        auto r = by_address.get("/tools/api/version.php");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        // With exceptions turned off, a body that isn't JSON becomes a discarded value, which the
        // null rows check for.
        const json body = json::parse(r->body, nullptr, false);
        if (c.reply.is_null())
            EXPECT_TRUE(body.is_discarded()) << r->body;
        else
            EXPECT_EQ(body, c.reply);
    }
    // The single switches win over a named reply.
    set_switch("version_case", "newer");
    // The named case alone would answer 200, so a 503 shows that the single switch has priority.
    set_switch("version_status", 503);
    EXPECT_EQ(by_address.get("/tools/api/version.php")->status, 503);
    set_switch("version_status", 200);
    // The reply is replaced as a whole: the info and download link of "newer" must be gone as
    // well.
    set_switch("version_reply", {{"version", "9.9.9"}});
    EXPECT_EQ(json::parse(by_address.get("/tools/api/version.php")->body), json({{"version", "9.9.9"}}));
    // The download address of "newer" is served.
    EXPECT_EQ(by_address.get("/tools/vevoz.zip?v=1.2.0")->status, 200);
}

TEST_F(BackOffice, VersionEndpointFromTheDataSet)
{
    // The update check reaches it by address, not by name.
    HostClient by_address(sim->port(), "127.0.0.1:" + std::to_string(sim->port()));
    auto r = by_address.get("/tools/api/version.php");
    ASSERT_EQ(r->status, 200);
    // No switch is set in this test yet, so the reply is the one given in the fixture's data.
    EXPECT_EQ(json::parse(r->body), json({{"version", "1.2.0"}, {"info", "修复"}}));

    set_switch("version_reply", {{"version", "1.1.0"}});
    EXPECT_EQ(json::parse(by_address.get("/tools/api/version.php")->body), json({{"version", "1.1.0"}}));
    // The reply set just before is still in place, so this also shows that a raw body wins over a
    // JSON reply.
    set_switch("version_body", "<html>not json");
    auto raw = by_address.get("/tools/api/version.php");
    EXPECT_EQ(raw->status, 200);
    EXPECT_EQ(raw->body, "<html>not json");
    set_switch("version_status", 404);
    EXPECT_EQ(by_address.get("/tools/api/version.php")->status, 404);
    // Counts the four version requests above, including the one answered with 404.
    EXPECT_EQ(sim->received("vorn", "version").size(), 4u);

    auto zip = by_address.get("/tools/vevoz.zip");
    EXPECT_EQ(zip->status, 200);
    // These four bytes open the end record of a ZIP archive; a file that starts with them is an
    // archive without entries.
    EXPECT_EQ(zip->body.substr(0, 4), std::string("PK\x05\x06"));
}
