// The update check without windows: the version rule, reading the reply, the offer
// text, the one GET, and whole checks against the simulated version endpoint with
// the operator's answers and the opener given directly.
#include "base/update/update_check.h"
#include "base/util/console.h"
#include "base/util/pause.h"
#include "sim/backoffice/backoffice.h"
#include "sim/core/simulator.h"

#include "tests/support/closed_port.h"

#include "tests/support/console_capture.h"
#include "tests/support/sim_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace censhuo::update;
using nlohmann::json;

namespace {

// --- The version rule -------------------------------------------------------

struct VersionCase {
    const char* latest;
    const char* current;
    bool newer;      // the dotted-number rule we use
    bool text_newer; // the plain code-point order
};

TEST(VersionRule, DottedNumbersAndTheTextOrder)
{
    const VersionCase cases[] = {
        // The cases the published behaviour fixes: both rules agree.
        {"1.1.0", "1.1.0", false, false}, // the running version
        {"1.2.0", "1.1.0", true, true},
        {"1.0.9", "1.1.0", false, false},
        {"", "1.1.0", false, false}, // absent, null or empty: nothing newer
        {"1.1.0.1", "1.1.0", true, true},
        {"2.0.0", "1.1.0", true, true},
        {"1.1", "1.1.0", false, false}, // a shorter text that begins the other sorts first
        // Where text order goes wrong: numbers of more than one digit.
        {"1.10.0", "1.9.0", true, false},
        {"1.9.0", "1.10.0", false, true},
        {"1.1.10", "1.1.9", true, false},
        {"10.0.0", "9.9.9", true, false},
        {"1.1.0.0", "1.1.0", false, true}, // the same version written longer
        {"1.01.0", "1.1.0", false, false},
        {"1.02.0", "1.1.0", true, false},
        {"123456789012345678901234567890.0", "1.1.0", true, true}, // no overflow
        // Not dotted numbers: the text order decides.
        {"1.2.0-beta", "1.1.0", true, true},
        {"1.1.0-beta", "1.1.0", true, true},
        {"v1.2.0", "1.1.0", true, true},
        {"1..2", "1.1.0", false, false},
        {"最新", "1.1.0", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.latest) + " vs " + c.current);
        EXPECT_EQ(is_newer_version(c.latest, c.current), c.newer);
        EXPECT_EQ(text_sorts_after(c.latest, c.current), c.text_newer);
    }
}

TEST(VersionRule, TextOrderIsByCodePoint)
{
    // Bytes compared as unsigned: a character beyond ASCII sorts after every ASCII one,
    // and UTF-8 keeps the order of code points.
    EXPECT_TRUE(text_sorts_after("é", "z"));
    EXPECT_TRUE(text_sorts_after("\xF0\x9F\x98\x80", "\xE4\xB8\xAD")); // U+1F600 after U+4E2D
    EXPECT_FALSE(text_sorts_after("abc", "abc"));
    EXPECT_TRUE(text_sorts_after("abcd", "abc"));
    EXPECT_FALSE(text_sorts_after("ab", "abc"));
}

// --- The reply ---------------------------------------------------------------

const char* const kOrigin = "https://updates.example";

TEST(VersionReplyParsing, MembersAndTheirFallbacks)
{
    struct Case {
        const char* body;
        VersionReply expected;
    };
    const std::string fallback = std::string(kOrigin) + "/tools/vevoz.zip";
    const Case cases[] = {
        {R"({"version": "1.2.0", "info": "一\n二", "download_url": "https://x.example/a.zip"})",
         {"1.2.0", "一\n二", "https://x.example/a.zip", std::nullopt}},
        {"{}", {"", "", fallback, std::nullopt}},
        // Only a missing member takes the default: a null is a value.
        {R"({"version": null, "info": null, "download_url": null})", {"", "null", fallback, "null"}},
        // An empty version of any kind is "nothing newer", not a failure.
        {R"({"version": ""})", {"", "", fallback, std::nullopt}},
        {R"({"version": []})", {"", "", fallback, std::nullopt}},
        {R"({"version": {}})", {"", "", fallback, std::nullopt}},
        {R"({"info": 3})", {"", "3", fallback, std::nullopt}},
        // Needed only for an offer, so reading the reply does not fail on it.
        {R"({"version": "1.2.0", "download_url": 5})", {"1.2.0", "", fallback, "5"}},
        {R"({"version": "1.2.0", "extra": [1, 2]})", {"1.2.0", "", fallback, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        VersionReply r = parse_version_reply(c.body, kOrigin);
        EXPECT_EQ(r.version, c.expected.version);
        EXPECT_EQ(r.info, c.expected.info);
        EXPECT_EQ(r.download_url, c.expected.download_url);
        EXPECT_EQ(r.bad_download_url, c.expected.bad_download_url);
    }
}

TEST(VersionReplyParsing, BodiesThatAreNoReply)
{
    struct Case {
        const char* body;
        const char* message_start;
    };
    const Case cases[] = {
        {"<html><body>维护中</body></html>", "版本信息不是 JSON："},
        {"", "版本信息不是 JSON："},
        {"[1, 2]", "版本信息不是 JSON 对象：[1,2]"},
        {R"("1.2.0")", "版本信息不是 JSON 对象：\"1.2.0\""},
        {R"({"version": 120})", "“version”不是文本：120"},
        {R"({"version": [1, 2]})", "“version”不是文本：[1,2]"},
        {R"({"version": true})", "“version”不是文本：true"},
        // Neither empty nor text: 0 and false are values, not an empty version.
        {R"({"version": 0})", "“version”不是文本：0"},
        {R"({"version": false})", "“version”不是文本：false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            parse_version_reply(c.body, kOrigin);
            ADD_FAILURE() << "no failure";
        } catch (const NetworkError&) {
            ADD_FAILURE() << "a bad body is no network failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
        }
    }
}

// Lines written to the console while it lives.
using censhuo::testing::ConsoleCapture;

struct Box {
    std::string kind; // "offer", "information", "warning", "error"
    std::string title;
    std::string text;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b)
{
    return os << b.kind << " [" << b.title << "] " << b.text;
}

// The operator of one check: answers the offer, records every box and every opening.
struct Operator {
    bool accept = true;
    bool open_succeeds = true;
    std::vector<Box> boxes;
    std::vector<std::string> opened;

    UpdatePrompts prompts()
    {
        UpdatePrompts p;
        p.ask_offer = [this](const std::string& t, const std::string& x) {
            boxes.push_back({"offer", t, x});
            return accept;
        };
        p.information = [this](const std::string& t, const std::string& x) { boxes.push_back({"information", t, x}); };
        p.warning = [this](const std::string& t, const std::string& x) { boxes.push_back({"warning", t, x}); };
        p.error = [this](const std::string& t, const std::string& x) { boxes.push_back({"error", t, x}); };
        p.open_url = [this](const std::string& url) {
            opened.push_back(url);
            return open_succeeds;
        };
        return p;
    }
};

class UpdateCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A home of our own: no endpoints.json of the person running the tests counts.
        censhuo::testing::SimFixture::Options o;
        o.sim.data_folder = std::filesystem::path();
        o.sim.data["vorn"] = {{"version_reply", {{"version", "1.1.0"}}}};
        o.add_backends = [](censhuo::sim::Simulator& s) { s.add_backend(censhuo::sim::make_backoffice_backend()); };
        fixture = std::make_unique<censhuo::testing::SimFixture>(std::move(o));
        sim = fixture->sim.get();
        origin = "http://127.0.0.1:" + std::to_string(sim->port());
    }
    static void TearDownTestSuite()
    {
        sim = nullptr;
        fixture.reset();
    }

    void SetUp() override
    {
        sim->reset();
        set_origin(origin);
    }
    void TearDown() override
    {
        unsetenv("CENSHUO_UPDATE_ORIGIN");
        censhuo::set_time_scale(1.0);
    }

    static void set_origin(const std::string& o) { setenv("CENSHUO_UPDATE_ORIGIN", o.c_str(), 1); }
    static void set_switch(const std::string& name, json value)
    {
        sim->context().set_switch("vorn", name, std::move(value));
    }
    static size_t requests() { return sim->received("vorn", "version").size(); }

    struct Outcome {
        bool result = false;
        std::vector<Box> boxes;
        std::vector<std::string> opened;
        std::vector<std::string> lines;
    };
    static Outcome check(bool silent, Operator op = {})
    {
        Outcome out;
        {
            ConsoleCapture console;
            out.result = run_update_check(silent, "1.1.0", op.prompts());
            out.lines = console.lines();
        }
        out.boxes = op.boxes;
        out.opened = op.opened;
        return out;
    }

    static inline std::unique_ptr<censhuo::testing::SimFixture> fixture;
    static inline censhuo::sim::Simulator* sim = nullptr;
    static inline std::string origin;
};

bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.rfind(prefix, 0) == 0;
}

TEST_F(UpdateCheck, SameOrOlderVersionIsABoxOnlyWhenAskedFor)
{
    for (const char* which : {"same", "older"}) {
        SCOPED_TRACE(which);
        set_switch("version_case", which);
        const Outcome manual = check(false);
        EXPECT_FALSE(manual.result);
        EXPECT_EQ(manual.boxes, (std::vector<Box>{{"information", "检查更新", "当前已是最新版本（1.1.0）"}}));
        EXPECT_TRUE(manual.lines.empty());

        const Outcome silent = check(true);
        EXPECT_FALSE(silent.result);
        EXPECT_TRUE(silent.boxes.empty());
        EXPECT_TRUE(silent.lines.empty());
        EXPECT_TRUE(silent.opened.empty());
    }
    // One GET per check.
    EXPECT_EQ(requests(), 4u);
}

TEST_F(UpdateCheck, NewerVersionIsOfferedInBothModesAndAcceptingOpensTheDownload)
{
    struct Case {
        const char* which;
        std::string offer;
        std::string download;
    };
    const Case cases[] = {
        {"newer", "当前版本：1.1.0\n最新版本：1.2.0\n\n修复登录后账号不显示的问题\n上传结果显示更快\n\n是否立即更新？",
         origin + "/tools/vevoz.zip?v=1.2.0"},
        // Without "info" the fourth line is empty; without "download_url" the default download.
        {"newer_bare", "当前版本：1.1.0\n最新版本：1.2.0\n\n\n\n是否立即更新？", origin + "/tools/vevoz.zip"},
    };
    for (const auto& c : cases) {
        for (bool silent : {false, true}) {
            SCOPED_TRACE(std::string(c.which) + (silent ? " silent" : " manual"));
            set_switch("version_case", c.which);
            const Outcome out = check(silent);
            EXPECT_TRUE(out.result);
            EXPECT_EQ(out.boxes, (std::vector<Box>{{"offer", "发现新版本", c.offer},
                                                   {"information", "提示", "正在打开下载页面..."}}));
            EXPECT_EQ(out.opened, std::vector<std::string>{c.download});
            EXPECT_TRUE(out.lines.empty());
        }
    }
}

TEST_F(UpdateCheck, DecliningReturnsFalseAndOpensNothing)
{
    set_switch("version_case", "newer");
    Operator op;
    op.accept = false;
    const Outcome out = check(false, op);
    EXPECT_FALSE(out.result);
    ASSERT_EQ(out.boxes.size(), 1u);
    EXPECT_EQ(out.boxes[0].kind, "offer");
    EXPECT_TRUE(out.opened.empty());
}

// Every failure: one console line in both modes, a box only in manual mode, false.
TEST_F(UpdateCheck, FailuresPrintTheirLineAndShowABoxOnlyWhenAskedFor)
{
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string line;     // the whole console line, or its start when prefix
        bool prefix;
        const char* box_kind; // in manual mode
        std::string box_text;
        bool box_prefix;
    };
    const std::string url = origin + "/tools/api/version.php";
    const Case cases[] = {
        {"unreachable", [&] { set_origin(closed.origin()); },
         "网络错误：无法连接服务器（Connection）：" + closed.origin() + "/tools/api/version.php", false, "warning",
         "网络连接失败，无法检查更新：无法连接服务器（Connection）：" + closed.origin() + "/tools/api/version.php", false},
        {"404", [] { set_switch("version_case", "not_found"); }, "网络错误：HTTP 404 错误：" + url, false, "warning",
         "网络连接失败，无法检查更新：HTTP 404 错误：" + url, false},
        {"500", [] { set_switch("version_status", 500); }, "网络错误：HTTP 500 错误：" + url, false, "warning",
         "网络连接失败，无法检查更新：HTTP 500 错误：" + url, false},
        {"not json", [] { set_switch("version_case", "not_json"); }, "检查更新失败：版本信息不是 JSON：", true,
         "error", "检查更新失败：版本信息不是 JSON：", true},
        {"version not text", [] { set_switch("version_case", "version_not_text"); },
         "检查更新失败：“version”不是文本：120", false, "error", "检查更新失败：“version”不是文本：120", false},
        {"download not a web page",
         [] { set_switch("version_reply", {{"version", "1.2.0"}, {"download_url", "file:///etc/passwd"}}); },
         "检查更新失败：下载地址不是 http 或 https 网址：file:///etc/passwd", false, "error",
         "检查更新失败：下载地址不是 http 或 https 网址：file:///etc/passwd", false},
        {"no origin setting", [] { unsetenv("CENSHUO_UPDATE_ORIGIN"); },
         "检查更新失败：缺少端点设置 update_origin（请在 endpoints.json 中设置，或设置环境变量 CENSHUO_UPDATE_ORIGIN）",
         false, "error",
         "检查更新失败：缺少端点设置 update_origin（请在 endpoints.json 中设置，或设置环境变量 CENSHUO_UPDATE_ORIGIN）",
         false},
    };
    for (const auto& c : cases) {
        for (bool silent : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (silent ? " silent" : " manual"));
            sim->reset();
            set_origin(origin);
            c.arrange();
            const Outcome out = check(silent);
            EXPECT_FALSE(out.result);
            EXPECT_TRUE(out.opened.empty());
            ASSERT_EQ(out.lines.size(), 1u);
            if (c.prefix)
                EXPECT_TRUE(starts_with(out.lines[0], c.line)) << out.lines[0];
            else
                EXPECT_EQ(out.lines[0], c.line);
            if (silent) {
                EXPECT_TRUE(out.boxes.empty());
                continue;
            }
            ASSERT_EQ(out.boxes.size(), 1u);
            EXPECT_EQ(out.boxes[0].kind, c.box_kind);
            EXPECT_EQ(out.boxes[0].title, "检查更新");
            if (c.box_prefix)
                EXPECT_TRUE(starts_with(out.boxes[0].text, c.box_text)) << out.boxes[0].text;
            else
                EXPECT_EQ(out.boxes[0].text, c.box_text);
        }
    }
}

TEST_F(UpdateCheck, ABrowserThatCannotBeOpenedIsAFailure)
{
    set_switch("version_case", "newer_bare");
    Operator op;
    op.open_succeeds = false;
    const Outcome out = check(false, op);
    EXPECT_FALSE(out.result);
    const std::string text = "检查更新失败：无法打开下载页面：" + origin + "/tools/vevoz.zip";
    EXPECT_EQ(out.lines, std::vector<std::string>{text});
    ASSERT_EQ(out.boxes.size(), 2u);
    EXPECT_EQ(out.boxes[0].kind, "offer");
    EXPECT_EQ(out.boxes[1], (Box{"error", "检查更新", text}));
}

// A reply slower than the time-out is a network failure. The time-out is scaled
// (10 s to 0.5 s); the endpoint answers only after 4 s.
TEST_F(UpdateCheck, SlowReplyPastTheTimeOutIsANetworkFailure)
{
    censhuo::set_time_scale(0.05);
    set_switch("version_case", "newer");
    set_switch("version_delay_ms", 4000);
    const Outcome out = check(false);
    EXPECT_FALSE(out.result);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], "网络错误：请求超时（0.5 秒内没有完成）：" + origin + "/tools/api/version.php");
    ASSERT_EQ(out.boxes.size(), 1u);
    EXPECT_EQ(out.boxes[0].kind, "warning");
    EXPECT_TRUE(out.opened.empty());
}

TEST_F(UpdateCheck, TheOneGetAndItsErrors)
{
    EXPECT_EQ(json::parse(http_get(origin + "/tools/api/version.php", 10)), json({{"version", "1.1.0"}}));
    EXPECT_THROW(http_get(origin + "/no/such/page", 10), NetworkError);
    // Not a web address at all: refused before any request, and not as a network failure.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "127.0.0.1/tools"}) {
        try {
            http_get(url, 10);
            ADD_FAILURE() << url;
        } catch (const NetworkError&) {
            ADD_FAILURE() << url;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(starts_with(e.what(), "不是 http 或 https 网址：")) << e.what();
        }
    }
    EXPECT_EQ(requests(), 1u) << "one request for one GET, nothing repeated";
}

// An endpoint that has moved answers with a redirect; the check follows it.
TEST_F(UpdateCheck, RedirectIsFollowed)
{
    httplib::Server moved;
    const std::string target = origin;
    moved.Get("/tools/api/version.php", [&](const httplib::Request&, httplib::Response& rs) {
        rs.set_redirect(target + "/tools/api/version.php", 301);
    });
    const int port = moved.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { moved.listen_after_bind(); });
    while (!moved.is_running())
        std::this_thread::yield();
    set_origin("http://127.0.0.1:" + std::to_string(port));
    set_switch("version_case", "newer_bare");
    const Outcome out = check(false);
    moved.stop();
    serving.join();
    EXPECT_TRUE(out.result);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(requests(), 1u);
    // The default download belongs to the configured origin, not to where the reply came from.
    EXPECT_EQ(out.opened, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port) + "/tools/vevoz.zip"});
}

// Replies whose members are null or of another kind, through the whole check in
// manual mode: what the operator sees and what the console says.
TEST_F(UpdateCheck, NullAndOddMembersGiveTheCheckLines)
{
    struct Case {
        const char* name;
        json reply;
        std::vector<std::string> lines;
        std::vector<Box> boxes;
        std::vector<std::string> opened;
    };
    const std::string download = origin + "/tools/vevoz.zip";
    const std::string up_to_date = "当前已是最新版本（1.1.0）";
    const auto offer = [](const std::string& info) {
        return Box{"offer", "发现新版本", "当前版本：1.1.0\n最新版本：1.2.0\n\n" + info + "\n\n是否立即更新？"};
    };
    const Box opening{"information", "提示", "正在打开下载页面..."};
    const auto failure = [](const std::string& error) {
        return Box{"error", "检查更新", "检查更新失败：" + error};
    };
    const Case cases[] = {
        {"version 0", {{"version", 0}}, {"检查更新失败：“version”不是文本：0"}, {failure("“version”不是文本：0")}, {}},
        {"version false", {{"version", false}}, {"检查更新失败：“version”不是文本：false"},
         {failure("“version”不是文本：false")}, {}},
        {"version null", {{"version", nullptr}}, {}, {{"information", "检查更新", up_to_date}}, {}},
        {"version empty", {{"version", ""}}, {}, {{"information", "检查更新", up_to_date}}, {}},
        {"no info, no download", {{"version", "1.2.0"}}, {}, {offer(""), opening}, {download}},
        {"info null", {{"version", "1.2.0"}, {"info", nullptr}}, {}, {offer("null"), opening}, {download}},
        {"download null", {{"version", "1.2.0"}, {"download_url", nullptr}},
         {"检查更新失败：“download_url”不是文本：null"}, {failure("“download_url”不是文本：null")}, {}},
        {"download null, nothing newer", {{"version", "1.1.0"}, {"download_url", nullptr}}, {},
         {{"information", "检查更新", up_to_date}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->reset();
        set_switch("version_reply", c.reply);
        const Outcome out = check(false);
        EXPECT_EQ(out.result, !c.opened.empty());
        EXPECT_EQ(out.lines, c.lines);
        EXPECT_EQ(out.boxes, c.boxes);
        EXPECT_EQ(out.opened, c.opened);
    }
}

// The reply is read up to 64 KiB: a longer one is refused with the check's failure
// line, whether its length is announced or not, and without reading the rest.
TEST_F(UpdateCheck, AReplyPastTheBoundIsRefused)
{
    const json reply = {{"version", "1.2.0"}};
    const std::size_t at_bound = kMaxReplyBytes - reply.dump().size();
    const std::string url = origin + "/tools/api/version.php";
    const std::string refused = "检查更新失败：版本信息过大（超过 64 KiB），已拒绝：" + url;
    struct Case {
        const char* name;
        std::size_t pad;
        bool chunked;
        bool read;
    };
    const Case cases[] = {
        {"exactly the bound", at_bound, false, true},
        {"exactly the bound, chunked", at_bound, true, true},
        {"one byte more", at_bound + 1, false, false},
        {"one byte more, chunked", at_bound + 1, true, false},
        {"50 MB", 50u << 20, false, false},
        {"50 MB, chunked", 50u << 20, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->reset();
        set_switch("version_reply", reply);
        set_switch("version_pad_bytes", c.pad);
        set_switch("version_pad_chunked", c.chunked);
        Operator op;
        op.accept = false;
        const Outcome out = check(false, op);
        EXPECT_FALSE(out.result);
        if (c.read) {
            EXPECT_TRUE(out.lines.empty()) << out.lines.front();
            ASSERT_EQ(out.boxes.size(), 1u);
            EXPECT_EQ(out.boxes[0].kind, "offer");
        } else {
            EXPECT_EQ(out.lines, std::vector<std::string>{refused});
            EXPECT_EQ(out.boxes, (std::vector<Box>{{"error", "检查更新", refused}}));
        }
    }
}

// The time-out covers the whole exchange, reading included: a server that sends a
// short reply a byte every 100 ms takes about 2 s, past the scaled 0.5 s, although
// no single read waits long. It is a network failure.
TEST_F(UpdateCheck, AReplyTrickledPastTheTimeOutIsANetworkFailure)
{
    censhuo::set_time_scale(0.05);
    set_switch("version_reply", {{"version", "1.2.0"}});
    set_switch("version_byte_ms", 100);
    const Outcome out = check(false);
    EXPECT_FALSE(out.result);
    const std::string line = "网络错误：请求超时（0.5 秒内没有完成）：" + origin + "/tools/api/version.php";
    EXPECT_EQ(out.lines, std::vector<std::string>{line});
    ASSERT_EQ(out.boxes.size(), 1u);
    EXPECT_EQ(out.boxes[0].kind, "warning");
    EXPECT_TRUE(out.opened.empty());
}

} // namespace
