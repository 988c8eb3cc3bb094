/*
 * Turns a tab's DevTools network events into a queue of finished responses that a caller can wait
 * on. A response is noted when its headers arrive, leaves the in-flight map when loading ends, and
 * is queued once its body has been fetched. The event handler and the body callback write to a
 * shared State under its mutex, and wait takes items from it. A generation number ties each
 * response to the round it was noted in.
 */
#include "base/browser/detail/network_listener.h"
#include "base/browser/errors.h"

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <chrono>

namespace censhuo {

using json = nlohmann::json;

// The handler captures the shared state and a weak session rather than this, so an event delivered
// while the listener is being destroyed still touches live memory.
NetworkListener::NetworkListener(std::shared_ptr<BrowserSession> session) : session_(std::move(session))
{
    auto state = state_;
    std::weak_ptr<BrowserSession> weak = session_;
    token_ = session_->subscribe([state, weak](const std::string& method, const json& params) {
        on_event(state, weak, method, params);
    });
}

NetworkListener::~NetworkListener()
{
    session_->unsubscribe(token_);
    // A body request may still be waiting for its answer; with listening off, its callback drops
    // the item instead of queueing it.
    reset(false, nullptr);
}

void NetworkListener::reset(bool listening, const std::string* filter)
{
    std::lock_guard lock(state_->mutex);
    // A null filter keeps the old text, as clear and stop need; an empty text matches every URL.
    if (filter)
        state_->filter = *filter;
    state_->listening = listening;
    // Emptying the containers cannot reach a body already requested, as its callback carries its
    // own InFlight copy. The new number does: a response noted in generation 1 finds generation 2
    // after a clear and is dropped.
    ++state_->generation;
    state_->in_flight.clear();
    state_->ready.clear();
}

void NetworkListener::start(const std::string& url_contains)
{
    {
        // A separate mutex covers this blocking call. Holding the state mutex instead would stall
        // on_event on the I/O thread, which has to deliver the answer.
        std::lock_guard lock(enable_mutex_);
        if (!network_enabled_) {
            session_->call("Network.enable", {{"maxTotalBufferSize", 256 * 1024 * 1024},
                                              {"maxResourceBufferSize", 64 * 1024 * 1024}});
            // Set only after the call returns, so a start whose enabling threw tries again next
            // time.
            network_enabled_ = true;
        }
    }
    reset(true, &url_contains);
}

void NetworkListener::clear()
{
    bool listening;
    {
        std::lock_guard lock(state_->mutex);
        listening = state_->listening;
    }
    reset(listening, nullptr);
}

void NetworkListener::stop() { reset(false, nullptr); }

bool NetworkListener::listening() const
{
    std::lock_guard lock(state_->mutex);
    return state_->listening;
}

NetworkResponse NetworkListener::make_response(int status, const std::string& body)
{
    NetworkResponse r;
    r.status = status;
    // Parsing without exceptions yields a discarded value for text that is not JSON. A body of 12
    // becomes the JSON number 12, while hello stays text, as does an empty body.
    json parsed = body.empty() ? json() : json::parse(body, nullptr, false);
    if (!body.empty() && !parsed.is_discarded()) {
        r.body = std::move(parsed);
        r.is_json = true;
    } else {
        r.body = body;
        r.is_json = false;
    }
    return r;
}

void NetworkListener::on_event(const std::shared_ptr<State>& state, const std::weak_ptr<BrowserSession>& session,
                               const std::string& method, const json& params)
{
    if (method == "Network.responseReceived") {
        // A preflight has no body of its own and precedes the real response.
        if (params.value("type", std::string()) == "Preflight")
            return;
        const json response = params.value("response", json::object());
        std::string url = response.value("url", std::string());
        std::lock_guard lock(state->mutex);
        if (!state->listening || url.find(state->filter) == std::string::npos)
            return;
        InFlight f;
        f.url = url;
        f.status = response.value("status", 0);
        f.generation = state->generation;
        state->in_flight[params.value("requestId", std::string())] = f;
        return;
    }
    if (method == "Network.loadingFinished") {
        std::string id = params.value("requestId", std::string());
        InFlight f;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->in_flight.find(id);
            if (it == state->in_flight.end())
                return;
            f = it->second;
            state->in_flight.erase(it);
        }
        auto s = session.lock();
        if (!s)
            return;
        // Only now is the body complete; the answer settles on the I/O thread.
        s->call_async("Network.getResponseBody", {{"requestId", id}}, kCommandTimeout,
                      [state, f](const json& result, std::exception_ptr error) {
                          std::string body;
                          if (!error) {
                              body = result.value("body", std::string());
                              if (result.value("base64Encoded", false))
                                  body = QByteArray::fromBase64(QByteArray::fromStdString(body)).toStdString();
                          } else if (f.status != 204 && f.status != 205 && f.status != 304) {
                              // The body is gone (the page was reloaded or left before it
                              // could be fetched): an empty stand-in would read as a reply
                              // that says nothing, so the response is dropped like a failed load.
                              return;
                          }
                          // An error with status 204, 205 or 304 also gets here, with an empty
                          // body, as these carry none. The item is built before locking, so
                          // parsing a large body holds up nobody.
                          NetworkItem item;
                          item.url = f.url;
                          item.response = make_response(f.status, body);
                          std::lock_guard lock(state->mutex);
                          if (!state->listening || f.generation != state->generation)
                              return;
                          state->ready.push_back(std::move(item));
                          state->cv.notify_all();
                      });
        return;
    }
    if (method == "Network.loadingFailed") {
        std::lock_guard lock(state->mutex);
        state->in_flight.erase(params.value("requestId", std::string()));
        return;
    }
    if (method == cdp::kClosedEvent || method == cdp::kSessionFailedEvent) {
        std::lock_guard lock(state->mutex);
        // The first reason is kept. reset does not clear it, so a later start on the same listener
        // still reports the failure.
        if (state->failure.empty()) {
            state->failure = params.value("reason", std::string("浏览器连接已断开"));
            state->connection_lost = method == cdp::kClosedEvent;
        }
        state->cv.notify_all();
    }
}

std::optional<NetworkItem> NetworkListener::wait(double seconds)
{
    // Catches a session that failed before the listener subscribed and so sent it no event. Read
    // before locking, to keep the session's mutex from nesting inside the state's.
    std::string known_failure = session_->failure();
    const bool known_connection_lost = session_->connection()->closed();
    std::unique_lock lock(state_->mutex);
    if (!state_->listening)
        throw BrowserError("网络监听尚未开始");
    if (state_->failure.empty() && !known_failure.empty()) {
        state_->failure = known_failure;
        state_->connection_lost = known_connection_lost;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(std::max(0.0, seconds)));
    state_->cv.wait_until(lock, until, [&] { return !state_->ready.empty() || !state_->failure.empty(); });
    // Ready items come before the failure, so responses captured before a crash can still be
    // collected one by one.
    if (!state_->ready.empty()) {
        NetworkItem item = std::move(state_->ready.front());
        state_->ready.pop_front();
        return item;
    }
    if (!state_->failure.empty()) {
        if (state_->connection_lost)
            throw ConnectionClosedError(state_->failure);
        throw TargetClosedError(state_->failure);
    }
    return std::nullopt;
}

void NetworkListener::steps(double gap, const std::function<bool(const NetworkItem&)>& on_item)
{
    while (true) {
        // Each pass waits a fresh gap: with 2 seconds, items arriving 1.5 seconds apart keep the
        // loop going.
        auto item = wait(gap);
        if (!item || !on_item(*item))
            return;
    }
}

} // namespace censhuo
