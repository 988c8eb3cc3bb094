// The simulator's core: host dispatch, data sets, recorder, switches, the
// control paths and loopback-only listening.

#include "sim/core/simulator.h"

#include "base/util/settings.h"
#include "sim_http.h"
#include "tests/support/processes.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QTcpSocket>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

using nlohmann::json;
using censhuo::sim::Simulator;
using censhuo::sim::SimOptions;
using censhuo::testing::ChildOptions;
using censhuo::testing::ChildProcess;
using censhuo::testing::ProgramRun;
using censhuo::testing::run_program;

namespace {

// One request written as given (no header a library client would add), and the
// status and body of its answer; {0, ""} when none came.
std::pair<int, std::string> raw_request(int port, const std::string& request)
{
    // The socket is driven by Qt's blocking waitFor calls, so no event loop or QCoreApplication
    // has to be running in the test.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!socket.waitForConnected(10000))
        return {0, ""};
    socket.write(request.data(), static_cast<qint64>(request.size()));
    QByteArray answer;
    for (;;) {
        // The whole answer is looked at again after each read, because the head or the body may
        // arrive in several pieces.
        const qsizetype head_end = answer.indexOf("\r\n\r\n");
        if (head_end >= 0) {
            const QByteArray head = answer.left(head_end).toLower();
            const qsizetype at = head.indexOf("content-length:");
            // The head was lower-cased above, so the header is found in whatever case the server
            // writes it. The 15 is the length of "content-length:"; for "content-length: 11" the
            // rest of the line is trimmed to "11". Without that header the length counts as 0 and
            // the answer is complete as soon as its head is.
            const qsizetype length =
                at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            // The 4 is the blank line "\r\n\r\n" between head and body. In a status line such as
            // "HTTP/1.1 200 OK" the three digits of the status start at offset 9.
            if (answer.size() >= head_end + 4 + length)
                return {answer.mid(9, 3).toInt(), answer.mid(head_end + 4, length).toStdString()};
        }
        // This is false on a timeout and also when the peer closes, so an answer cut short of its
        // declared length is reported as none.
        if (!socket.waitForReadyRead(30000))
            return {0, ""};
        answer += socket.readAll();
    }
}

// Answers with its label, the label the request came in on and a value of its
// data set; records every POST body; counts resets.
class EchoBackend : public censhuo::sim::Backend {
public:
    // Extra labels are further host labels served by the same back end. A request for "alpha2"
    // arrives with host_label "alpha2", while recordings, data and switches stay under label_,
    // "alpha".
    EchoBackend(std::string label, std::vector<std::string> extra = {}) : label_(std::move(label)), extra_(std::move(extra)) {}
    std::string label() const override { return label_; }
    std::vector<std::string> extra_labels() const override { return extra_; }
    void handle(const std::string& host_label, const httplib::Request& rq, httplib::Response& rs,
                censhuo::sim::SimContext& ctx) override
    {
        // The response is left untouched on purpose: the simulator has to turn a request that
        // nobody answered into a 404.
        if (rq.path == "/missing")
            return;
        if (rq.path == "/throw")
            throw std::runtime_error("broken handler");
        // Recorded under the back end's own label and the kind "post", the two values the control
        // path and received() filter by. GET requests leave no recording, so tests can count POSTs
        // exactly.
        if (rq.method == "POST")
            ctx.record(label_, "post", {{"path", rq.path}, {"body", rq.body}});
        // Only the first 16 bytes of the form field are echoed, with its full size beside them, so
        // that a field of several megabytes can be checked without sending it back. The fallbacks
        // "" and "none" let a test tell a missing greeting or switch from one that is set.
        censhuo::sim::json_reply(rs, {{"backend", label_},
                                      {"host_label", host_label},
                                      {"body_size", rq.body.size()},
                                      {"form_field", rq.get_param_value("data").substr(0, 16)},
                                      {"form_field_size", rq.get_param_value("data").size()},
                                      {"greeting", ctx.data(label_).value("greeting", "")},
                                      {"mode", ctx.switch_value(label_, "mode", "none")}});
    }
    void reset(censhuo::sim::SimContext&) override { ++resets; }
    // Atomic because a reset that comes in over HTTP is handled on a server thread, while the test
    // reads the count from its own.
    std::atomic<int> resets{0};

private:
    std::string label_;
    std::vector<std::string> extra_;
};

// The simulator owns both back ends; alpha and beta only point into it and are valid no longer
// than sim lives.
struct Started {
    std::unique_ptr<Simulator> sim;
    EchoBackend* alpha = nullptr;
    EchoBackend* beta = nullptr;
};

// Starts a simulator with two echo back ends, alpha (also reached as alpha2) and beta. The raw
// pointers are taken before the unique_ptrs are moved away, as those are empty afterwards.
Started start_echo(SimOptions options)
{
    Started s;
    s.sim = std::make_unique<Simulator>(std::move(options));
    auto alpha = std::make_unique<EchoBackend>("alpha", std::vector<std::string>{"alpha2"});
    auto beta = std::make_unique<EchoBackend>("beta");
    s.alpha = alpha.get();
    s.beta = beta.get();
    s.sim->add_backend(std::move(alpha));
    s.sim->add_backend(std::move(beta));
    s.sim->start();
    return s;
}

// The "switches" object inside a data set gives the starting values of that back end's switches,
// and a reset returns to them: alpha starts with mode "a", while beta has no switches and reports
// "none".
SimOptions inline_data()
{
    SimOptions o;
    o.data_folder = std::filesystem::path(); // no folder: the sets below only
    o.data["alpha"] = {{"greeting", "你好"}, {"switches", {{"mode", "a"}}}};
    o.data["beta"] = {{"greeting", "hi"}};
    return o;
}

// The process id keeps test processes running at the same time apart, and remove_all clears what
// an earlier process with the same id may have left. The caller removes the folder when done.
std::filesystem::path temp_folder(const std::string& name)
{
    auto dir = std::filesystem::temp_directory_path() / ("censhuo_sim_test_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace

TEST(SimHostLabel, FirstLabelOfLocalhostNamesOnly)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"vorn.localhost:8080", "vorn"}, {"PDD.LocalHost:1", "pdd"},  {"a.b.localhost:9", "a"},
        {"tblogin.localhost", "tblogin"}, {"127.0.0.1:5000", "vorn"}, {"localhost:5000", "vorn"},
        {"evil.com", ""},                 {"localhost.evil.com:80", ""}, {"vornlocalhost:1", ""},
        {".localhost:1", ""},             {"", ""},
    };
    for (const auto& [host, label] : cases)
        EXPECT_EQ(censhuo::sim::host_label(host), label) << host;
}

TEST(SimEndpoints, OneLinePerEndpointSettingInOrder)
{
    const auto lines = censhuo::sim::endpoint_settings(4321);
    // An assertion rather than an expectation, since the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(lines.size(), censhuo::kEndpointKeys.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].first, censhuo::endpoint_variable(censhuo::kEndpointKeys[i]));
    // These fixed positions follow the order of kEndpointKeys, so reordering the keys means
    // changing the indices here. The settings differ in form: 0 and 3 are full origins, 1 is a
    // bare domain without a port, and 7 is host and port without a scheme.
    EXPECT_EQ(lines[0].second, "http://vorn.localhost:4321");
    EXPECT_EQ(lines[1].second, "vorn.localhost");
    EXPECT_EQ(lines[3].second, "http://pdd.localhost:4321");
    EXPECT_EQ(lines[7].second, "tbapi.localhost:4321");
    // The service domain must be found in every URL of the service origin.
    EXPECT_NE(lines[0].second.find(lines[1].second), std::string::npos);
}

TEST(SimServer, DispatchesByHostLabel)
{
    auto s = start_echo(inline_data());
    const int port = s.sim->port();
    ASSERT_GT(port, 0);
    struct Case { std::string host; int status; std::string backend; std::string host_label; };
    // Two refusals are told apart. A name under localhost whose label has no back end gives 404; a
    // host that yields no label at all, such as example.com, gives 421.
    const std::vector<Case> cases = {
        {"alpha.localhost:" + std::to_string(port), 200, "alpha", "alpha"},
        {"alpha2.localhost:" + std::to_string(port), 200, "alpha", "alpha2"},
        {"beta.localhost:" + std::to_string(port), 200, "beta", "beta"},
        {"gamma.localhost:" + std::to_string(port), 404, "", ""},
        {"127.0.0.1:" + std::to_string(port), 404, "", ""}, // "vorn" is not registered here
        {"example.com", 421, "", ""},
    };
    for (const auto& c : cases) {
        HostClient client(port, c.host);
        auto r = client.get("/anything?x=1");
        ASSERT_TRUE(r) << c.host;
        EXPECT_EQ(r->status, c.status) << c.host;
        // Only the echo back end's answers are parsed; the bodies of refusals are not assumed to
        // be JSON.
        if (c.status == 200) {
            json body = json::parse(r->body);
            EXPECT_EQ(body["backend"], c.backend);
            EXPECT_EQ(body["host_label"], c.host_label);
        }
    }
    // A Host without a port is dispatched as well. An exception in a handler must become a 500
    // that carries its message, not end the server.
    HostClient alpha(port, "alpha.localhost");
    EXPECT_EQ(alpha.get("/missing")->status, 404);
    auto broken = alpha.get("/throw");
    EXPECT_EQ(broken->status, 500);
    EXPECT_NE(broken->body.find("broken handler"), std::string::npos);
}

TEST(SimServer, ListensOnLoopbackAddressOnly)
{
    auto s = start_echo(inline_data());
    HostClient on_loopback(s.sim->port(), "alpha.localhost");
    // Shows first that the server is up, so that the failure on the other address below can be put
    // down to the address.
    ASSERT_TRUE(on_loopback.get("/"));
    // 127.0.0.2 reaches this machine too, but not a socket bound to 127.0.0.1.
    httplib::Client other("127.0.0.2", s.sim->port());
    other.set_connection_timeout(2, 0);
    EXPECT_FALSE(other.Get("/", {{"Host", "alpha.localhost"}}));
}

TEST(SimServer, PortInUseFailsToStart)
{
    auto s = start_echo(inline_data());
    SimOptions o = inline_data();
    // The first simulator still holds this port. Constructing the second one succeeds all the
    // same, since the port is only bound in start(), which is where the error must appear.
    o.port = s.sim->port();
    Simulator second(o);
    EXPECT_THROW(second.start(), std::runtime_error);
    EXPECT_THROW(second.add_backend(std::make_unique<EchoBackend>("x")); second.add_backend(std::make_unique<EchoBackend>("x")),
                 std::logic_error);
}

TEST(SimData, FolderFilesAndInlineSetsMerge)
{
    auto dir = temp_folder("data");
    // The file name without ".json" is the label of the back end the set belongs to. alpha comes
    // from its file alone, beta from both sources, and notes.txt must be passed over, as it would
    // not parse.
    std::ofstream(dir / "alpha.json") << R"({"greeting": "from file", "switches": {"mode": "file"}})";
    std::ofstream(dir / "beta.json") << R"({"greeting": "beta file"})";
    std::ofstream(dir / "notes.txt") << "not a data set";
    SimOptions o;
    o.data_folder = dir;
    o.data["beta"] = {{"greeting", "inline wins"}};
    auto s = start_echo(o);
    HostClient alpha(s.sim->port(), "alpha.localhost"), beta(s.sim->port(), "beta.localhost");
    json a = json::parse(alpha.get("/")->body), b = json::parse(beta.get("/")->body);
    EXPECT_EQ(a["greeting"], "from file");
    EXPECT_EQ(a["mode"], "file");
    EXPECT_EQ(b["greeting"], "inline wins");
    EXPECT_EQ(b["mode"], "none");

    // The running simulator has read its sets already. Data is loaded in the constructor, so the
    // broken file makes the next construction throw, and the message has to name the file.
    std::ofstream(dir / "broken.json") << "{ not json";
    try {
        Simulator bad(SimOptions{dir, {}, 0});
        FAIL() << "a malformed data set was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("broken.json"), std::string::npos) << e.what();
    }
    // A folder that is named but does not exist is an error, unlike the empty path in
    // inline_data(), which means no folder.
    EXPECT_THROW(Simulator(SimOptions{dir / "absent", {}, 0}), std::runtime_error);
    std::filesystem::remove_all(dir);
}

TEST(SimControl, RecorderSwitchesAndReset)
{
    auto s = start_echo(inline_data());
    const int port = s.sim->port();
    // The control client's host maps to "vorn", which has no back end here, yet the /__sim/ paths
    // answer it: they do not depend on a registered label.
    HostClient alpha(port, "alpha.localhost"), beta(port, "beta.localhost"), control(port, "127.0.0.1:" + std::to_string(port));
    alpha.post_json("/first", "one");
    beta.post_json("/second", "two");
    alpha.post_json("/third", "三");

    json all = json::parse(control.get("/__sim/received")->body);
    ASSERT_EQ(all["alpha"].size(), 2u);
    ASSERT_EQ(all["beta"].size(), 1u);
    EXPECT_EQ(all["alpha"][0]["item"]["body"], "one");
    EXPECT_EQ(all["alpha"][1]["item"]["body"], "三");
    // One sequence counter runs across all back ends, so the order of requests to different ones
    // can be rebuilt: alpha's first, then beta's, then alpha's second.
    EXPECT_LT(all["alpha"][0]["seq"].get<int>(), all["beta"][0]["seq"].get<int>());
    EXPECT_LT(all["beta"][0]["seq"].get<int>(), all["alpha"][1]["seq"].get<int>());
    // With a back end and a kind given, the reply is that back end's plain array instead of an
    // object keyed by label; when nothing matches it is an empty array.
    json filtered = json::parse(control.get("/__sim/received?backend=alpha&kind=post")->body);
    EXPECT_EQ(filtered, all["alpha"]);
    EXPECT_EQ(json::parse(control.get("/__sim/received?backend=alpha&kind=other")->body), json::array());
    EXPECT_EQ(s.sim->received("beta")[0]["item"]["path"], "/second");

    // Switches: merged at run time, null removes, a bad body is refused.
    EXPECT_EQ(json::parse(alpha.get("/")->body)["mode"], "a");
    // Merging changes "mode" from "a" to "b" and adds "extra"; the reply holds the back end's
    // switches after the merge.
    auto set = control.post_json("/__sim/switches", R"({"backend": "alpha", "switches": {"mode": "b", "extra": 3}})");
    EXPECT_EQ(json::parse(set->body), json({{"mode", "b"}, {"extra", 3}}));
    EXPECT_EQ(json::parse(alpha.get("/")->body)["mode"], "b");
    // Removing a switch does not bring back the data set's "a": the handler falls to its own
    // default, "none".
    control.post_json("/__sim/switches", R"({"backend": "alpha", "switches": {"mode": null}})");
    EXPECT_EQ(json::parse(alpha.get("/")->body)["mode"], "none");
    EXPECT_EQ(control.post_json("/__sim/switches", R"({"switches": {}})")->status, 400);
    EXPECT_EQ(control.post_json("/__sim/switches", "not json")->status, 400);
    // Only "extra" is left, which also shows that the two refused bodies before it changed
    // nothing.
    EXPECT_EQ(json::parse(control.get("/__sim/switches")->body)["alpha"], json({{"extra", 3}}));

    // Reset: recordings gone, switches back to the data set, back ends told. The
    // request carries no body and no length, as `curl -X POST` sends it.
    const auto [status, body] = raw_request(port, "POST /__sim/reset HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(json::parse(body), json({{"ok", true}}));
    // The labels themselves disappear; they are not kept with empty arrays.
    EXPECT_EQ(json::parse(control.get("/__sim/received")->body), json::object());
    EXPECT_EQ(json::parse(alpha.get("/")->body)["mode"], "a");
    EXPECT_EQ(s.alpha->resets.load(), 1);
    EXPECT_EQ(s.beta->resets.load(), 1);
    EXPECT_EQ(control.get("/__sim/nothing")->status, 404);
}

// A back office takes batches of several megabytes: form and JSON bodies far
// over cpp-httplib's own 8 KiB form limit arrive whole; only a body over the
// simulator's limit is refused, and the connection still serves the next request.
TEST(SimServer, TakesBodiesOfSeveralMegabytes)
{
    auto s = start_echo(inline_data());
    httplib::Client c("127.0.0.1", s.sim->port());
    const httplib::Headers host{{"Host", "alpha.localhost"}};
    struct Case {
        const char* name;
        std::string content_type;
        std::size_t size; // bytes of the field (form) or the whole body
        int status;
    };
    // A form body is "data=" plus the field, 5 bytes more than size. With kMaxBodyBytes - 5 the
    // body is exactly at the limit and accepted; with kMaxBodyBytes it is 5 bytes over and gets
    // 413. 3u << 20 is 3 * 1048576 = 3145728 bytes.
    const std::vector<Case> cases = {
        {"small form", "application/x-www-form-urlencoded", 100, 200},
        {"form of 3 MiB", "application/x-www-form-urlencoded", 3u << 20, 200},
        {"text body of 3 MiB", "text/plain", 3u << 20, 200},
        {"form at the limit", "application/x-www-form-urlencoded", censhuo::sim::kMaxBodyBytes - 5, 200},
        {"form over the limit", "application/x-www-form-urlencoded", censhuo::sim::kMaxBodyBytes, 413},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const bool form = k.content_type.find("form") != std::string::npos;
        // "data=" plus the field: a form of exactly size + 5 bytes.
        const std::string field(k.size, 'x');
        const std::string body = form ? "data=" + field : std::string(k.size, 'y');
        auto r = c.Post("/upload", host, body, k.content_type.c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status);
        if (k.status == 200) {
            json reply = json::parse(r->body);
            EXPECT_EQ(reply["body_size"], body.size());
            if (form) {
                EXPECT_EQ(reply["form_field_size"], k.size);
                EXPECT_EQ(reply["form_field"], field.substr(0, 16));
            }
        } else {
            EXPECT_NE(r->body.find("413 Request Entity Too Large"), std::string::npos);
        }
        // The client's connection still answers.
        auto next = c.Get("/", host);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
    }
    // A refused body is not handed to the back end.
    for (const auto& item : s.sim->received("alpha", "post"))
        EXPECT_LE(item["item"]["body"].get<std::string>().size(), censhuo::sim::kMaxBodyBytes);
    // One recording for each of the four cases with status 200. The follow-up GETs are not
    // recorded, and the refused form must not show up.
    EXPECT_EQ(s.sim->received("alpha", "post").size(), 4u);
}

TEST(SimServer, PlainRoutesServeTheirOwnLabelWithBodyAndCookies)
{
    SimOptions o = inline_data();
    Simulator sim(o);
    sim.add_backend(std::make_unique<EchoBackend>("alpha"));
    // Routes are set on the plain httplib server before start(). The handler puts everything it
    // received into one line, so a single comparison covers the host, body, query and cookie.
    sim.route_server().Post("/echo", [](const httplib::Request& rq, httplib::Response& rs) {
        rs.set_header("Set-Cookie", "k=v");
        rs.set_content("host=" + rq.get_header_value("Host") + " body=" + rq.body + " q=" + rq.get_param_value("q") +
                           " cookie=" + rq.get_header_value("Cookie"),
                       "text/plain");
    });
    sim.route_server().Get("/", [](const httplib::Request&, httplib::Response& rs) { rs.set_redirect("/echo"); });
    // Routes answer only for labels allowed here; the last check of this test sends another label
    // to the same path and gets 404.
    sim.allow_route_label("site");
    sim.start();
    const std::string host = "site.localhost:" + std::to_string(sim.port());
    httplib::Client c("127.0.0.1", sim.port());
    // %E4%BD%A0 is the percent-encoded UTF-8 of 你, so the handler must see the decoded parameter.
    auto r = c.Post("/echo?q=%E4%BD%A0", {{"Host", host}, {"Cookie", "a=1"}}, "payload", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "host=" + host + " body=payload q=你 cookie=a=1");
    EXPECT_EQ(r->get_header_value("Set-Cookie"), "k=v");
    // The httplib client does not follow redirects unless told to, so the 302 itself is seen.
    EXPECT_EQ(c.Get("/", {{"Host", host}})->status, 302);
    // Back ends keep their own label; unlisted labels do not reach the routes.
    EXPECT_EQ(json::parse(c.Get("/echo", {{"Host", "alpha.localhost"}})->body)["backend"], "alpha");
    EXPECT_EQ(c.Post("/echo", {{"Host", "other.localhost"}}, "x", "text/plain")->status, 404);
}

// The executable: endpoint lines once listening, the default data set found
// beside it, a clean end on SIGTERM.
TEST(SimExecutable, PrintsEndpointLinesServesDefaultDataAndStopsOnSigterm)
{
    // QCoreApplication keeps references to argc and argv, so they must outlive it; name is a
    // writable array because argv takes char*.
    int argc = 1;
    char name[] = "sim_core_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    ChildOptions options;
    // Port 0 lets the system choose a free one; the real port is read from the printed lines
    // further down.
    options.args = {QStringLiteral("--port"), QStringLiteral("0")};
    ChildProcess process(censhuo::testing::qbuild_path(CENSHUO_SIM_EXE), options);
    ASSERT_TRUE(process.started());
    std::map<std::string, std::string> lines;
    std::vector<std::string> malformed;
    // The callback gets one line at a time and ends the wait by returning true at
    // CENSHUO_SIM_CONTROL, so the endpoint lines have to come before that one. A line without "="
    // is kept for the check below instead of stopping the wait.
    const bool listed = process.wait_for_line(
        [&](const std::string& read) {
            const std::string line = QString::fromStdString(read).trimmed().toStdString();
            const auto eq = line.find('=');
            if (eq == std::string::npos) {
                malformed.push_back(line);
                return false;
            }
            lines[line.substr(0, eq)] = line.substr(eq + 1);
            return line.substr(0, eq) == "CENSHUO_SIM_CONTROL";
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(listed) << process.text();
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty vector.
    EXPECT_TRUE(malformed.empty()) << malformed.front();
    for (auto key : censhuo::kEndpointKeys)
        EXPECT_TRUE(lines.count(censhuo::endpoint_variable(key))) << key;
    const std::string origin = lines["CENSHUO_SERVICE_ORIGIN"];
    const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
    EXPECT_EQ(lines["CENSHUO_UPDATE_ORIGIN"], "http://127.0.0.1:" + std::to_string(port));

    HostClient vorn(port, "vorn.localhost:" + std::to_string(port));
    // No data folder was passed, so this login works only if the executable found the default data
    // set by itself.
    auto login = vorn.post_form("/loginsave.php", {{"name", "demo"}, {"pass", "demo123"}});
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 302) << "the default vorn account logs in";
    auto home = vorn.get("/");
    EXPECT_EQ(home->status, 200);

    HostClient site(port, "testsite.localhost:" + std::to_string(port));
    auto page = site.get("/api/json?n=7");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    HostClient frame(port, "frame.localhost:" + std::to_string(port));
    EXPECT_EQ(frame.get("/frame_inner")->status, 200);

    process.signal(SIGTERM);
    // Exit code 0 shows that the signal was handled and the program left normally; SIGTERM's
    // default action would have killed it.
    EXPECT_EQ(process.finish(std::chrono::seconds(10)), 0) << "a clean end: " << process.errors();
    EXPECT_FALSE(process.timed_out());

    // A port that is not a number must end the program with code 2 instead of starting a server,
    // which would run into the time limit.
    options.args = {QStringLiteral("--port"), QStringLiteral("x")};
    const ProgramRun bad = run_program(censhuo::testing::qbuild_path(CENSHUO_SIM_EXE), options, std::chrono::seconds(10));
    EXPECT_EQ(bad.exit_code, 2);
}
