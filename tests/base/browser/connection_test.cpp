// The connection, session and network listener over a scripted transport: no browser.

#include "base/browser/browser_page.h"
#include "base/browser/detail/connection.h"
#include "base/browser/detail/network_listener.h"
#include "base/browser/detail/page_detail.h"
#include "base/browser/detail/session.h"
#include "tests/base/browser/fake_transport.h"
#include "tests/support/console_capture.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using censhuo::testing::ConsoleCapture;

using namespace censhuo;
using censhuo::testing::FakeTransport;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the steady clock, so an adjustment of the system time during a test cannot bend the
// measured span.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The raw pointer is only borrowed: the connection owns the fake, so transport may be used only
// while the connection is alive.
struct Wired {
    FakeTransport* transport = nullptr;
    std::shared_ptr<cdp::Connection> connection;
};

Wired wire(FakeTransport::Responder responder)
{
    auto t = std::make_unique<FakeTransport>(std::move(responder));
    Wired w;
    // Taken before the move below, which leaves t null. It is the tests' one way to reach the fake
    // once the connection has it.
    w.transport = t.get();
    w.connection = std::make_shared<cdp::Connection>(std::move(t));
    w.connection->start();
    return w;
}

// Copies the command's id, by which the answer finds its waiting call, and its sessionId if it has
// one. The command must hold an id, since the lookup on a const object does not create a missing
// key.
json answer(const json& command, json result)
{
    json r = {{"id", command["id"]}, {"result", std::move(result)}};
    if (command.contains("sessionId"))
        r["sessionId"] = command["sessionId"];
    return r;
}

// An event has no id, so it can't be taken for an answer. With an empty session the sessionId key
// is left out altogether, which makes it an event of the browser itself.
json event(const std::string& method, json params, const std::string& session = {})
{
    json e = {{"method", method}, {"params", std::move(params)}};
    if (!session.empty())
        e["sessionId"] = session;
    return e;
}

// Answers every command except those whose method is in `silent`.
FakeTransport::Responder echo_except(std::set<std::string> silent = {})
{
    // The set is captured by copy, because the fake keeps calling this after echo_except has
    // returned. A silent command is still recorded by the fake; only its answer is missing. The
    // echoed params let a caller check that it got its own answer back.
    return [silent](const json& c) -> std::vector<json> {
        std::string m = c["method"];
        if (silent.count(m))
            return {};
        return {answer(c, {{"echo", m}, {"params", c["params"]}})};
    };
}

} // namespace

TEST(Connection, AnswersReachTheirCallersWhateverTheOrder)
{
    // The fake holds back "Slow.first" until "Fast.second" was answered.
    std::promise<json> held;
    // This runs on the fake's thread. The promise can be set only once, so the test may send
    // "Slow.first" a single time.
    auto w = wire([&](const json& c) -> std::vector<json> {
        if (c["method"] == "Slow.first") {
            held.set_value(c);
            return {};
        }
        return {answer(c, {{"value", 2}})};
    });
    auto first = std::async(std::launch::async, [&] { return w.connection->call("Slow.first", {}, {}, 5); });
    // Blocks until the fake has seen the slow command, so "Fast.second" is surely the later one.
    // Without this step the two could be sent in either order and the test would prove nothing.
    json slow_command = held.get_future().get();
    EXPECT_EQ(w.connection->call("Fast.second", {}, {}, 5)["value"], 2);
    // The held answer goes out last but carries the id of the first command, so only matching by
    // id can bring 1 to the first caller and 2 to the second.
    w.transport->deliver(answer(slow_command, {{"value", 1}}));
    EXPECT_EQ(first.get()["value"], 1);
    EXPECT_EQ(w.connection->pending_count(), 0u);
}

TEST(Connection, ManyThreadsCallAtOnce)
{
    // Eight threads make 50 calls each, 400 in all, on one connection. Every n is distinct because
    // k stays below 100: thread 3 sends 300 to 349, thread 4 starts at 400. An answer handed to
    // the wrong thread therefore shows up as a wrong number.
    auto w = wire(echo_except());
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 8; ++i)
        results.push_back(std::async(std::launch::async, [&, i] {
            for (int k = 0; k < 50; ++k) {
                json r = w.connection->call("Echo.call", {{"n", i * 100 + k}});
                // A mismatch is returned through the future and checked on the test's own thread.
                if (r["params"]["n"] != i * 100 + k)
                    return false;
            }
            return true;
        }));
    for (auto& r : results)
        EXPECT_TRUE(r.get());
}

TEST(Connection, ErrorAnswerBecomesProtocolErrorNamingTheMethod)
{
    auto w = wire([](const json& c) -> std::vector<json> {
        return {{{"id", c["id"]}, {"error", {{"code", -32000}, {"message", "No node found"}}}}};
    });
    try {
        // The call has to throw. If it returns, FAIL ends the test, as there is no exception to
        // look at.
        w.connection->call("DOM.describeNode");
        FAIL() << "no error";
    } catch (const ProtocolError& e) {
        EXPECT_EQ(e.method(), "DOM.describeNode");
        EXPECT_EQ(e.code(), -32000);
        EXPECT_STREQ(e.what(), "DOM.describeNode: No node found");
    }
}

TEST(Connection, AnswersThatNameAReplacedDocumentBecomeContextLost)
{
    struct Case {
        const char* message;
        const char* data;
        bool lost;
    };
    // The code is -32000 in every case, so the number can't tell a lost context from an ordinary
    // protocol error: the text has to. In the fourth case the message is general and only data
    // speaks of the navigation.
    const Case cases[] = {
        {"Execution context was destroyed.", "", true},
        {"Cannot find context with specified id", "", true},
        {"Could not find object with given id", "", true},
        {"Internal error", "Inspected target navigated or closed", true},
        {"No node with given id found", "", false},
        {"Object reference chain is too long", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto w = wire([&c](const json& cmd) -> std::vector<json> {
            json e = {{"code", -32000}, {"message", c.message}};
            // An empty data string stands for an error without that key, so both shapes of error
            // object are covered.
            if (*c.data)
                e["data"] = c.data;
            return {{{"id", cmd["id"]}, {"error", e}}};
        });
        try {
            w.connection->call("Runtime.callFunctionOn");
            ADD_FAILURE() << "no error";
        } catch (const ContextLostError& e) {
            EXPECT_TRUE(c.lost);
            // rfind with position 0 tests for a prefix only. The text must name the error and the
            // method first; what follows, the browser's own message, is left open.
            EXPECT_EQ(std::string(e.what()).rfind("页面被刷新 (ContextLostError): Runtime.callFunctionOn: ", 0), 0u)
                << e.what();
        } catch (const ProtocolError&) {
            EXPECT_FALSE(c.lost);
        }
    }
}

TEST(Connection, UnansweredCommandFailsAtItsDeadline)
{
    auto w = wire(echo_except({"Never.answered"}));
    auto start = Clock::now();
    try {
        w.connection->call("Never.answered", {}, {}, 0.2);
        ADD_FAILURE() << "no deadline";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(e.method(), "Never.answered");
        EXPECT_STREQ(e.what(), "浏览器命令超时: Never.answered");
    }
    // The lower bound shows that the call really waited; 0.19 instead of 0.2 leaves a little room
    // for timer rounding.
    EXPECT_GE(seconds_since(start), 0.19);
    // The expired call must also be taken off the waiting list, or each timeout would leave an
    // entry behind.
    EXPECT_EQ(w.connection->pending_count(), 0u);
    // A late answer to a settled call is ignored, and the connection goes on working.
    EXPECT_EQ(w.connection->call("Other.call")["echo"], "Other.call");
}

TEST(Connection, CommandsCarryTheirSession)
{
    auto w = wire(echo_except());
    w.connection->call("Runtime.evaluate", {{"expression", "1"}}, "S1");
    w.connection->call("Browser.getVersion");
    // Both calls have returned by now and the fake records a command as it is sent, so the list is
    // complete and in call order. The call without a session must leave the key out, not send it
    // empty.
    auto sent = w.transport->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["sessionId"], "S1");
    EXPECT_FALSE(sent[1].contains("sessionId"));
}

TEST(Connection, EventsAreRoutedBySession)
{
    std::mutex m;
    std::vector<std::string> seen_s1, seen_browser, seen_s2;
    std::promise<void> done;
    auto w = wire(echo_except()); // after what its handlers touch: it outlives them
    w.connection->subscribe("S1", [&](const std::string& method, const json&) {
        std::lock_guard l(m);
        seen_s1.push_back(method);
    });
    // Subscribed and removed again before any event goes out, so the S2 event below must end up
    // nowhere.
    int t2 = w.connection->subscribe("S2", [&](const std::string& method, const json&) {
        std::lock_guard l(m);
        seen_s2.push_back(method);
    });
    w.connection->unsubscribe(t2);
    // The empty session name subscribes to events that carry no sessionId. It is not a wildcard:
    // the S1 event must not show up in seen_browser.
    w.connection->subscribe("", [&](const std::string& method, const json&) {
        std::lock_guard l(m);
        seen_browser.push_back(method);
        if (method == "Last.event")
            done.set_value();
    });
    w.transport->deliver(event("Page.loadEventFired", {}, "S1"));
    w.transport->deliver(event("Network.responseReceived", {}, "S2"));
    w.transport->deliver(event("Target.targetCreated", {}));
    // Messages are delivered in the order they were queued, so this one serves as an end mark:
    // once its handler has run, the three before it have been dealt with and the lists can be
    // compared.
    w.transport->deliver(event("Last.event", {}));
    done.get_future().wait();
    std::lock_guard l(m);
    EXPECT_EQ(seen_s1, std::vector<std::string>{"Page.loadEventFired"});
    EXPECT_TRUE(seen_s2.empty());
    EXPECT_EQ(seen_browser, (std::vector<std::string>{"Target.targetCreated", "Last.event"}));
}

TEST(Connection, DroppedChannelFailsEveryWaitingCallAtOnce)
{
    // Written by the event handler on another thread while the test polls it, hence atomic. It is
    // declared before w so that it outlives the connection.
    std::atomic<bool> closed_event{false};
    auto w = wire(echo_except({"Slow.a", "Slow.b"}));
    w.connection->subscribe("S1", [&](const std::string& method, const json&) {
        if (method == cdp::kClosedEvent)
            closed_event = true;
    });
    // One call without a session and one on S1, because a drop has to fail both kinds. Their 30
    // second limits are far beyond the one second allowed below, so a deadline can't pass for the
    // drop.
    auto a = std::async(std::launch::async, [&] { w.connection->call("Slow.a", {}, {}, 30); });
    auto b = std::async(std::launch::async, [&] { w.connection->call("Slow.b", {}, "S1", 30); });
    // Both calls must be waiting before the channel drops. A call made after the drop fails too,
    // but by the check for a closed connection, which the last line of this test covers.
    while (w.connection->pending_count() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto start = Clock::now();
    w.transport->drop("浏览器连接已断开");
    EXPECT_THROW(a.get(), ConnectionClosedError);
    EXPECT_THROW(b.get(), ConnectionClosedError);
    EXPECT_LT(seconds_since(start), 1.0);
    // Subscribers hear of it right after the waiting calls have been failed.
    EXPECT_TRUE(censhuo::testing::wait_until([&] { return closed_event.load(); }, std::chrono::seconds(1)));
    EXPECT_TRUE(w.connection->closed());
    EXPECT_THROW(w.connection->call("Any.call"), ConnectionClosedError);
}

TEST(Connection, CrashOfOneSessionFailsOnlyItsCalls)
{
    struct Case {
        const char* name;
        json crash;
        const char* expected_text;
    };
    // The first event arrives on session S1 itself. The other three come without a sessionId and
    // name the session or the target inside params, so two of them concern S1 only through its
    // target T1.
    const std::vector<Case> cases = {
        {"inspector", event("Inspector.targetCrashed", json::object(), "S1"), "页面已崩溃"},
        {"target", event("Target.targetCrashed", {{"targetId", "T1"}}), "页面已崩溃"},
        {"detached", event("Target.detachedFromTarget", {{"sessionId", "S1"}}), "断开"},
        {"destroyed", event("Target.targetDestroyed", {{"targetId", "T1"}}), "已关闭"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = wire(echo_except({"Runtime.evaluate"}));
        // Teaches the connection that S1 belongs to target T1. Without it the events that name
        // only T1 could not be traced to the waiting call on S1.
        w.transport->deliver(event("Target.attachedToTarget",
                                   {{"sessionId", "S1"}, {"targetInfo", {{"targetId", "T1"}, {"type", "page"}}}}));
        auto s1 = std::async(std::launch::async, [&] { w.connection->call("Runtime.evaluate", {}, "S1", 30); });
        // Same method, other session: it shows that the crash is not spread to calls that merely
        // look alike. The short limit keeps the test quick, since this call is expected to time
        // out.
        auto s2 = std::async(std::launch::async, [&] { w.connection->call("Runtime.evaluate", {}, "S2", 0.5); });
        while (w.connection->pending_count() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto start = Clock::now();
        w.transport->deliver(c.crash);
        try {
            // get() rethrows what the call threw on its own thread. ConnectionClosedError is
            // caught first, so it counts as a failure even if it would also match
            // TargetClosedError.
            s1.get();
            ADD_FAILURE() << "crashed session's call succeeded";
        } catch (const ConnectionClosedError& e) {
            ADD_FAILURE() << "a tab's failure is not the connection's: " << e.what();
        } catch (const TargetClosedError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected_text), std::string::npos) << e.what();
        }
        EXPECT_LT(seconds_since(start), 1.0);
        // The other session only meets its own deadline.
        EXPECT_THROW(s2.get(), TimeoutError);
        // Later calls of the failed session fail without being sent.
        auto before = w.transport->sent().size();
        // The error alone would not show where the call failed; the unchanged count of sent
        // commands shows that it never reached the transport.
        EXPECT_THROW(w.connection->call("Page.reload", {}, "S1"), TargetClosedError);
        EXPECT_EQ(w.transport->sent().size(), before);
        EXPECT_FALSE(w.connection->session_failure("S1").empty());
        EXPECT_TRUE(w.connection->session_failure("S2").empty());
    }
}

TEST(Session, LoadWaitEndsOnLoadEventAndFailsOnCrash)
{
    auto w = wire(echo_except());
    auto session = BrowserSession::wrap(w.connection, "T1", "S1");
    // The baseline is read before the event is sent. wait_load asks whether the count has moved
    // past it, so a load that fires before the wait begins is still noticed. The first wait sees
    // no load and returns false after 0.1 seconds instead of throwing.
    auto before = session->loads_seen();
    EXPECT_FALSE(session->wait_load(before, 0.1));
    w.transport->deliver(event("Page.loadEventFired", {{"timestamp", 1}}, "S1"));
    EXPECT_TRUE(session->wait_load(before, 5));

    auto waiting = std::async(std::launch::async, [&] { return session->wait_load(session->loads_seen(), 30); });
    // Gives the other thread time to enter its wait, so that the crash has to wake it and is not
    // just found on entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w.transport->deliver(event("Inspector.targetCrashed", json::object(), "S1"));
    EXPECT_THROW(waiting.get(), TargetClosedError);
    EXPECT_THROW(session->check(), TargetClosedError);
    // Once the whole connection drops, the failure is the connection's.
    auto other = BrowserSession::wrap(w.connection, "T2", "S2");
    w.transport->drop("浏览器连接已断开");
    // drop() only leaves a request for the fake's thread, so the test waits until the connection
    // has taken note before it checks the session.
    while (!w.connection->closed())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_THROW(other->check(), ConnectionClosedError);
}

TEST(Session, InnerFrameSessionsAreTrackedFromAttachEvents)
{
    auto w = wire(echo_except());
    auto session = BrowserSession::wrap(w.connection, "T1", "S1");
    // The event travels on the parent's session S1, while params name the new session S9 and the
    // frame's target F1. The parent files the child under the target id, which is why it is looked
    // up by F1.
    w.transport->deliver(event("Target.attachedToTarget",
                               {{"sessionId", "S9"}, {"targetInfo", {{"targetId", "F1"}, {"type", "iframe"}}}}, "S1"));
    // Events are handled on another thread, so the test polls: at most 200 rounds of 5 ms, about
    // one second, and then the assertion decides.
    for (int i = 0; i < 200 && !session->frame_session("F1"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto child = session->frame_session("F1");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->session_id(), "S9");
    EXPECT_EQ(child->parent(), session);
    w.transport->deliver(event("Target.detachedFromTarget", {{"sessionId", "S9"}}, "S1"));
    for (int i = 0; i < 200 && session->frame_session("F1"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(session->frame_session("F1"));
    // The detached child is gone from the parent's table, but whoever still holds it must be able
    // to learn that it has failed.
    EXPECT_FALSE(child->failure().empty());
}

// A dialog blocks its page until answered; the session answers it at once with
// a command of its own, without holding up the events behind it, and says so
// on the console.
TEST(Session, JavaScriptDialogsAreClosedAtOnceAndLogged)
{
    // The browser never answers handleJavaScriptDialog: the I/O thread must not wait for it.
    auto w = wire(echo_except({"Page.handleJavaScriptDialog"}));
    auto session = BrowserSession::wrap(w.connection, "T1", "S1");
    struct Case {
        const char* type;
        bool accept;
    };
    // Accepting an alert just closes it, and accepting beforeunload lets the page be left. A
    // confirm or prompt is dismissed, so the page's script gets the same result as when a user
    // presses Cancel.
    const Case cases[] = {{"alert", true}, {"confirm", false}, {"prompt", false}, {"beforeunload", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // All four cases share one fake, whose list of sent commands keeps growing. This index
        // marks where the current case begins, so earlier answers are not counted again.
        const auto sent_before = w.transport->sent().size();
        const auto loads = session->loads_seen();
        ConsoleCapture console;
        w.transport->deliver(event("Page.javascriptDialogOpening",
                                   {{"url", "http://vorn.localhost/batch_input.php"},
                                    {"message", std::string("请确认：") + c.type},
                                    {"type", c.type},
                                    {"hasBrowserHandler", true},
                                    {"defaultPrompt", ""}},
                                   "S1"));
        // An event behind the dialog still arrives.
        w.transport->deliver(event("Page.loadEventFired", {{"timestamp", 1}}, "S1"));
        // Events are handled in order, so once the load has been counted the dialog before it has
        // been handled as well. Only then can the console text and the sent commands be read
        // without polling.
        const bool loaded = session->wait_load(loads, 5);
        const std::string out = console.take();
        EXPECT_TRUE(loaded);

        std::vector<json> answers;
        for (std::size_t i = sent_before; i < w.transport->sent().size(); ++i)
            if (w.transport->sent()[i]["method"] == "Page.handleJavaScriptDialog")
                answers.push_back(w.transport->sent()[i]);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0]["sessionId"], "S1");
        // The whole params object is compared, so an extra key, such as a text for the prompt,
        // would fail the test as well.
        EXPECT_EQ(answers[0]["params"], json({{"accept", c.accept}}));
        EXPECT_EQ(out, std::string("⚠️ 页面弹出了对话框（") + c.type + "），已自动关闭: 请确认：" + c.type + "\n");
    }
    // Another session's dialog is answered on that session.
    auto other = BrowserSession::wrap(w.connection, "T2", "S2");
    ConsoleCapture console;
    w.transport->deliver(event("Page.javascriptDialogOpening", {{"message", "x"}, {"type", "alert"}}, "S2"));
    json answer;
    // No load event follows this time, so the answer is polled for, at most 400 rounds of 5 ms.
    // The message has only the text and the type, which must be enough for an answer.
    for (int i = 0; i < 400 && answer.is_null(); ++i) {
        // The sessionId is read with a default because a command may lack it. The comparison with
        // S2 passes over the answers given on S1 above.
        for (const auto& c : w.transport->sent())
            if (c["method"] == "Page.handleJavaScriptDialog" && c.value("sessionId", "") == "S2")
                answer = c;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The capture ends before the assertions, so that their failure messages are not caught by it.
    console.restore();
    ASSERT_FALSE(answer.is_null());
    EXPECT_EQ(answer["params"]["accept"], true);
}

// ---- network listener over the fake --------------------------------------

namespace {

// A listening session on a fake browser that can serve response bodies. The responder captures
// this, which stays valid because the mutex makes the rig impossible to copy or move. The
// connection is declared after the data the responder uses, so it is destroyed first. Tests create
// the listener after the rig for the same reason.
struct ListenerRig {
    std::mutex m;
    std::map<std::string, json> bodies; // request id -> getResponseBody result, absent: error answer
    std::vector<std::string> order;     // "finished:<id>" and "body:<id>" as they happen
    Wired w;
    std::shared_ptr<BrowserSession> session;

    ListenerRig()
    {
        w = wire([this](const json& c) -> std::vector<json> {
            // Runs on the fake's thread. The request is noted before the lookup, so even a body
            // that can't be served leaves its trace in order. Any other command gets an empty
            // result, which lets the listener's set-up commands succeed.
            if (c["method"] == "Network.getResponseBody") {
                std::string id = c["params"]["requestId"];
                std::lock_guard l(m);
                order.push_back("body:" + id);
                auto it = bodies.find(id);
                if (it == bodies.end())
                    return {{{"id", c["id"]}, {"sessionId", "S1"}, {"error", {{"code", -32000}, {"message", "No data found for resource with given identifier"}}}}};
                return {answer(c, it->second)};
            }
            return {answer(c, json::object())};
        });
        session = BrowserSession::wrap(w.connection, "T1", "S1");
    }
    void response(const std::string& id, const std::string& url, int status = 200, const std::string& type = "Fetch")
    {
        w.transport->deliver(event("Network.responseReceived",
                                   {{"requestId", id}, {"type", type}, {"response", {{"url", url}, {"status", status}}}},
                                   "S1"));
    }
    void finished(const std::string& id)
    {
        {
            std::lock_guard l(m);
            // Noted before the event is queued. The other way round, the fake's thread could note
            // the body request first and the recorded order would be wrong.
            order.push_back("finished:" + id);
        }
        w.transport->deliver(event("Network.loadingFinished", {{"requestId", id}}, "S1"));
    }
};

} // namespace

TEST(NetworkListener, BodyIsFetchedOnlyAfterLoadingFinished)
{
    ListenerRig rig;
    rig.bodies["r1"] = {{"body", R"({"page":1})"}, {"base64Encoded", false}};
    NetworkListener listener(rig.session);
    listener.start("api/list");
    rig.response("r1", "http://t.localhost/api/list?page=1");
    // The headers alone must not produce an item: the wait runs out and returns nothing. Asking
    // for the body at this point would be too early, as it may still be loading.
    EXPECT_FALSE(listener.wait(0.2).has_value());
    rig.finished("r1");
    auto item = listener.wait(5);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->url, "http://t.localhost/api/list?page=1");
    EXPECT_TRUE(item->response.is_json);
    EXPECT_EQ(item->response.body["page"], 1);
    std::lock_guard l(rig.m);
    EXPECT_EQ(rig.order, (std::vector<std::string>{"finished:r1", "body:r1"}));
}

TEST(NetworkListener, BodiesBecomeJsonOrText)
{
    struct Case {
        const char* name;
        json body_result;
        bool is_json;
        json expected;
    };
    // A body is first decoded if it is marked as base64 and then tried as JSON, so the third case
    // arrives as the array 1, 2, 3. What does not parse stays text; that includes the empty body,
    // which is not valid JSON.
    const std::vector<Case> cases = {
        {"json", {{"body", R"({"名字":"测试"})"}, {"base64Encoded", false}}, true, {{"名字", "测试"}}},
        {"text", {{"body", "纯文本"}, {"base64Encoded", false}}, false, "纯文本"},
        {"base64 json", {{"body", "WzEsMiwzXQ=="}, {"base64Encoded", true}}, true, {1, 2, 3}},
        {"empty", {{"body", ""}, {"base64Encoded", false}}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so the reused request id "r" can't meet anything left from the
        // case before.
        ListenerRig rig;
        rig.bodies["r"] = c.body_result;
        NetworkListener listener(rig.session);
        listener.start("/api/");
        rig.response("r", "http://t.localhost/api/x");
        rig.finished("r");
        auto item = listener.wait(5);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->response.is_json, c.is_json);
        EXPECT_EQ(item->response.body, c.expected);
    }
}

TEST(NetworkListener, FilterPreflightFailuresBodilessAndLostBodies)
{
    ListenerRig rig;
    rig.bodies["ok"] = {{"body", "1"}, {"base64Encoded", false}};
    NetworkListener listener(rig.session);
    listener.start("/api/");
    // Seven requests go in and two items may come out. This one fails the URL filter; the next
    // matches it but is dropped for its Preflight type.
    rig.response("other", "http://t.localhost/static/app.js");
    rig.finished("other");
    rig.response("pre", "http://t.localhost/api/x", 204, "Preflight");
    rig.finished("pre");
    rig.response("failed", "http://t.localhost/api/x");
    rig.w.transport->deliver(event("Network.loadingFailed", {{"requestId", "failed"}}, "S1"));
    // The failure must have made the listener forget the request, so a finish for the same id that
    // comes afterwards produces nothing.
    rig.finished("failed");
    rig.response("bodiless", "http://t.localhost/api/empty", 204);
    rig.finished("bodiless"); // getResponseBody answers with an error: the item comes with an empty body
    // A 200 whose body can no longer be fetched (the page reloaded meanwhile) is
    // dropped: an empty stand-in would read as a reply that says nothing.
    rig.response("gone", "http://t.localhost/api/x?n=gone");
    rig.finished("gone");
    rig.response("ok", "http://t.localhost/api/x?n=ok");
    rig.finished("ok");
    // Items come out in the order of their requests. That the first is the 204 shows that the
    // three before it left nothing, and that the second is "ok" shows the same for "gone". The
    // last wait rules out a latecomer.
    auto first = listener.wait(5);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->url, "http://t.localhost/api/empty");
    EXPECT_EQ(first->response.status, 204);
    EXPECT_EQ(first->response.body, "");
    auto second = listener.wait(5);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->url, "http://t.localhost/api/x?n=ok");
    EXPECT_FALSE(listener.wait(0.2).has_value());
}

TEST(NetworkListener, StartingAgainDropsWhatCameBefore)
{
    ListenerRig rig;
    // Each body is wrapped in quotes, so it parses as a JSON string: the body "new" with its
    // quotes becomes the plain value new.
    for (auto id : {"old", "inflight", "new"})
        rig.bodies[id] = {{"body", std::string("\"") + id + "\""}, {"base64Encoded", false}};
    NetworkListener listener(rig.session);
    listener.start("/api/");
    rig.response("old", "http://t.localhost/api/old");
    rig.finished("old");
    rig.response("inflight", "http://t.localhost/api/inflight");
    // Lets the fake's thread work through the queue, so that one item is ready and one request is
    // half done when the listener restarts. Without the pause these events could arrive after the
    // restart and count as new.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.start("/api/");
    // This request was announced before the restart, so its finish alone must not bring it back.
    rig.finished("inflight");
    rig.response("new", "http://t.localhost/api/new");
    rig.finished("new");
    auto item = listener.wait(5);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->response.body, "new");
    EXPECT_FALSE(listener.wait(0.2).has_value());

    listener.stop();
    // A stopped listener throws instead of returning nothing, so a caller can't mistake it for a
    // quiet network.
    EXPECT_THROW(listener.wait(0.1), BrowserError);
}

TEST(NetworkListener, StepsYieldsUntilAGapOrTheCallbackStops)
{
    ListenerRig rig;
    NetworkListener listener(rig.session);
    listener.start("/api/");
    for (int i = 0; i < 4; ++i) {
        std::string id = "r" + std::to_string(i);
        rig.bodies[id] = {{"body", std::to_string(i)}, {"base64Encoded", false}};
        rig.response(id, "http://t.localhost/api/" + id);
        rig.finished(id);
    }
    std::vector<int> got;
    listener.steps(0.5, [&](const NetworkItem& item) {
        got.push_back(item.response.body.get<int>());
        // The callback's result decides whether to go on. After the items 0 and 1 it returns true;
        // after 2 the size is 3 and it returns false, which ends steps.
        return got.size() < 3;
    });
    EXPECT_EQ(got.size(), 3u);
    got.clear();
    // The item 3 was not taken by the first run and must still be waiting. After it nothing comes
    // for 0.3 seconds, and that gap ends this run although the callback always agrees to go on.
    listener.steps(0.3, [&](const NetworkItem& item) {
        got.push_back(item.response.body.get<int>());
        return true;
    });
    EXPECT_EQ(got, std::vector<int>{3});
}

TEST(NetworkListener, CrashDuringAWaitFailsIt)
{
    ListenerRig rig;
    NetworkListener listener(rig.session);
    listener.start("/api/");
    auto waiting = std::async(std::launch::async, [&] { return listener.wait(30); });
    // Lets the wait begin before the crash. Its limit is 30 seconds, so an end within one second
    // can only come from the crash.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = Clock::now();
    rig.w.transport->deliver(event("Inspector.targetCrashed", json::object(), "S1"));
    EXPECT_THROW(waiting.get(), TargetClosedError);
    EXPECT_LT(seconds_since(start), 1.0);
}

// ---- page over the fake ----------------------------------------------------

// The URL of a tab whose page crashed, or which went away, cannot be read: the
// browser's target list still names the last address, and a login watch reading
// it would wait on a dead page for ever.
TEST(Page, UrlOfAFailedTabFailsInsteadOfGivingTheLastAddress)
{
    struct Case {
        const char* name;
        json failure;
    };
    const std::vector<Case> cases = {
        {"renderer crashed", event("Inspector.targetCrashed", json::object(), "S1")},
        {"target crashed", event("Target.targetCrashed", {{"targetId", "T1"}, {"status", "crashed"}, {"errorCode", 139}})},
        {"detached", event("Target.detachedFromTarget", {{"sessionId", "S1"}, {"targetId", "T1"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = wire([](const json& command) -> std::vector<json> {
            const std::string m = command["method"];
            // The answer gives the page its session id, and the event behind it ties S1 to T1 for
            // the connection. The "target crashed" case needs that tie, because its event names
            // only the target.
            if (m == "Target.attachToTarget")
                return {answer(command, {{"sessionId", "S1"}}),
                        event("Target.attachedToTarget",
                              {{"sessionId", "S1"}, {"targetInfo", {{"targetId", "T1"}, {"type", "page"}}}})};
            // Goes on giving the old address after the tab has failed, as a real browser would.
            // url() therefore can't rely on this command to fail; the session's failure has to
            // stop it.
            if (m == "Target.getTargetInfo")
                return {answer(command, {{"targetInfo",
                                          {{"targetId", "T1"}, {"type", "page"}, {"url", "http://pdd.localhost/login/?tab=1"}}}})};
            return {answer(command, json::object())};
        });
        auto page = detail::page_on_connection(w.connection, "T1");
        EXPECT_EQ(page->url(), "http://pdd.localhost/login/?tab=1");

        w.transport->deliver(c.failure);
        // The failure is recorded on another thread. Reading the URL before that would still
        // succeed and fail the test for the wrong reason.
        while (w.connection->session_failure("S1").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        try {
            const std::string url = page->url();
            ADD_FAILURE() << "read " << url << " from a failed tab";
        } catch (const ConnectionClosedError& e) {
            ADD_FAILURE() << "the tab failed, not the connection: " << e.what();
        } catch (const TargetClosedError&) {
        }
    }
}
