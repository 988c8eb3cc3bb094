/*
 * Carries DevTools commands and events over one transport as JSON text, matching each answer to
 * its caller by a number. A command is entered in pending_ before it is sent, and whichever comes
 * first of its answer, its deadline, the failure of its session or the closing of the channel
 * takes the entry out under mutex_ and so settles it once. Messages without a number are events:
 * they first update the record of sessions and failures, then go to the handlers of their session.
 * Callbacks and handlers run with mutex_ released, so they may use the connection again. A watcher
 * thread, running from construction to destruction, enforces the deadlines.
 */
#include "base/browser/detail/connection.h"
#include "base/browser/errors.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace censhuo::cdp {

using json = nlohmann::json;

namespace {

// Chromium's own words for "the document under this call went away".
bool names_lost_context(const std::string& message)
{
    // Matched as substrings, case-sensitively, so a marker is still found when the browser's
    // message has more text around it.
    for (const char* marker : {"Execution context was destroyed", "Cannot find context with specified id",
                               "Inspected target navigated or closed", "Could not find object with given id",
                               "Cannot find default execution context", "No frame with given id",
                               "Frame with the given id was not found", "No frame for given id found"})
        if (message.find(marker) != std::string::npos)
            return true;
    return false;
}

// Turns the error object of an answer into a typed exception. For Runtime.evaluate answered with
// "Cannot find context with specified id" the result is ContextLostError with the text
// "Runtime.evaluate: Cannot find context with specified id"; an error matching no marker becomes
// ProtocolError with its code and data kept apart.
std::exception_ptr answer_error(const std::string& method, const json& e)
{
    const std::string message = e.value("message", std::string("未知错误"));
    const std::string data = e.contains("data") && e["data"].is_string() ? e["data"].get<std::string>() : "";
    // An absent or non-integer code becomes 0, and absent or non-string data becomes empty, so
    // incomplete errors are still reported.
    const int code = e.contains("code") && e["code"].is_number_integer() ? e["code"].get<int>() : 0;
    if (names_lost_context(message) || names_lost_context(data)) {
        std::string text = method + ": " + message;
        if (!data.empty())
            text += " (" + data + ")";
        return std::make_exception_ptr(ContextLostError(text));
    }
    return std::make_exception_ptr(ProtocolError(method, code, message, data));
}

std::exception_ptr closed_error(const std::string& reason)
{
    return std::make_exception_ptr(ConnectionClosedError(reason));
}

// For one failed session while the channel still works; closed_error is for the loss of the whole
// channel.
std::exception_ptr target_error(const std::string& reason)
{
    return std::make_exception_ptr(TargetClosedError(reason));
}

} // namespace

Connection::Connection(std::unique_ptr<Transport> transport) : transport_(std::move(transport))
{
    // Started in the body, when every member the thread reads has been initialised.
    watcher_ = std::thread([this] { watch_deadlines(); });
}

Connection::~Connection()
{
    // Settles the waiting calls first, so no caller is left without an answer once the watcher has
    // gone.
    close("浏览器连接已关闭");
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex: otherwise the watcher could test the flag, miss the notification
        // and sleep on until its next timed wake-up.
        stopping_ = true;
    }
    watcher_cv_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

void Connection::start()
{
    Transport::Handlers h;
    // The transport lives no longer than this object, so plain this is safe.
    h.on_message = [this](std::string text) { on_message(text); };
    h.on_closed = [this](std::string reason) { on_transport_closed(reason); };
    transport_->open(std::move(h));
}

// Blocks on call_async. With a time-out of 30 the watcher fails the call after about 30 seconds,
// and the wait below gives up by itself only after 35.
json Connection::call(const std::string& method, json params, const std::string& session_id,
                      double timeout_seconds)
{
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        json result;
        std::exception_ptr error;
    };
    // Shared with the callback because this function may leave by TimeoutError while the callback
    // is still to run; a state on the stack would be gone by then.
    auto state = std::make_shared<State>();
    call_async(method, std::move(params), session_id, timeout_seconds,
               [state](const json& result, std::exception_ptr error) {
                   std::lock_guard lock(state->m);
                   state->result = result;
                   state->error = error;
                   state->done = true;
                   state->cv.notify_all();
               });
    std::unique_lock lock(state->m);
    // The deadline watcher settles the call; the extra margin only guards against a lost wake-up.
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds + 5);
    if (!state->cv.wait_until(lock, limit, [&] { return state->done; }))
        throw TimeoutError(method);
    if (state->error)
        std::rethrow_exception(state->error);
    return state->result;
}

// Refuses at once, on the caller's thread, when the channel is closed or the session has failed;
// otherwise registers the call and sends it.
void Connection::call_async(const std::string& method, json params, const std::string& session_id,
                            double timeout_seconds, Callback cb)
{
    std::exception_ptr failure;
    long long id = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            // Only noted here and reported after the lock is released, since the callback may call
            // back into this object. cb has not been moved from on this path.
            failure = closed_error(close_reason_);
        } else if (auto it = failed_sessions_.find(session_id); !session_id.empty() && it != failed_sessions_.end()) {
            failure = target_error(it->second);
        } else {
            id = next_id_++;
            Pending p;
            p.method = method;
            p.session_id = session_id;
            p.deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(timeout_seconds));
            p.cb = std::move(cb);
            // Registered before sending, so that an answer arriving on another thread straight
            // after the send finds its entry.
            pending_.emplace(id, std::move(p));
        }
    }
    if (failure) {
        cb(json(), failure);
        return;
    }
    // The new deadline may be earlier than the one the watcher sleeps towards: a call with 0.2
    // seconds must cut short a sleep of 1 second.
    watcher_cv_.notify_all();
    json msg = {{"id", id}, {"method", method}, {"params", params.is_null() ? json::object() : std::move(params)}};
    // A command without sessionId is addressed to the browser itself.
    if (!session_id.empty())
        msg["sessionId"] = session_id;
    // Invalid UTF-8 is replaced rather than refused; the default handling would throw here, after
    // the call has been registered.
    transport_->send(msg.dump(-1, ' ', false, json::error_handler_t::replace));
}

int Connection::subscribe(const std::string& session_id, EventHandler handler)
{
    std::lock_guard lock(mutex_);
    int token = next_token_++;
    // Held by shared_ptr so dispatch can copy the pointer and run the handler unlocked. A handler
    // picked just before unsubscribe may therefore still run after unsubscribe has returned.
    handlers_[token] = {session_id, std::make_shared<EventHandler>(std::move(handler))};
    return token;
}

void Connection::unsubscribe(int token)
{
    std::lock_guard lock(mutex_);
    handlers_.erase(token);
}

void Connection::fail_session(const std::string& session_id, const std::string& reason)
{
    // The empty id stands for the browser's own channel, which ends only through the closing of
    // the connection.
    if (session_id.empty())
        return;
    std::vector<Callback> failing;
    {
        std::lock_guard lock(mutex_);
        // The first reason stays. A crash followed by a detach is reported once, as the crash, and
        // subscribers get one event.
        if (failed_sessions_.count(session_id))
            return;
        // Recorded in the same locked section that collects the waiting calls, so a concurrent
        // call is either collected here or refused by call_async.
        failed_sessions_[session_id] = reason;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.session_id == session_id) {
                failing.push_back(std::move(it->second.cb));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& cb : failing)
        cb(json(), target_error(reason));
    dispatch_event(session_id, kSessionFailedEvent, json{{"reason", reason}});
}

// A closed connection takes precedence over a session's own failure, in the same order as in
// call_async.
std::exception_ptr Connection::session_error(const std::string& session_id) const
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return closed_error(close_reason_);
    auto it = failed_sessions_.find(session_id);
    return it == failed_sessions_.end() ? nullptr : target_error(it->second);
}

std::string Connection::session_failure(const std::string& session_id) const
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return close_reason_;
    auto it = failed_sessions_.find(session_id);
    return it == failed_sessions_.end() ? std::string() : it->second;
}

bool Connection::closed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

std::string Connection::close_reason() const
{
    std::lock_guard lock(mutex_);
    return close_reason_;
}

size_t Connection::pending_count() const
{
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void Connection::close(const std::string& reason)
{
    // Done before closing the transport, so the caller's reason is recorded; a closing notice from
    // the transport afterwards finds closed_ set and changes nothing.
    on_transport_closed(reason);
    transport_->close();
}

// Reached from both close() and the transport; the first to arrive does the work and its reason is
// kept.
void Connection::on_transport_closed(const std::string& reason)
{
    std::vector<Callback> failing;
    std::vector<std::shared_ptr<EventHandler>> all;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        close_reason_ = reason;
        for (auto& [id, p] : pending_)
            failing.push_back(std::move(p.cb));
        pending_.clear();
        // The closing concerns handlers of every session, so they are gathered without comparing
        // session ids.
        for (auto& [token, h] : handlers_)
            all.push_back(h.second);
    }
    for (auto& cb : failing)
        cb(json(), closed_error(reason));
    json params{{"reason", reason}};
    for (auto& h : all)
        (*h)(kClosedEvent, params);
}

// Remembers which sessions belong to a target, since crash and destruction events name the target
// and not its sessions. One target may have several.
void Connection::note_attached(const json& params)
{
    auto sid = params.value("sessionId", std::string());
    auto tid = params.contains("targetInfo") ? params["targetInfo"].value("targetId", std::string()) : std::string();
    if (sid.empty() || tid.empty())
        return;
    std::lock_guard lock(mutex_);
    target_sessions_[tid].insert(sid);
}

void Connection::on_message(const std::string& text)
{
    // Parsing without exceptions: malformed text yields a discarded value and is ignored.
    json msg = json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object())
        return;
    if (msg.contains("id") && msg["id"].is_number_integer()) {
        long long id = msg["id"].get<long long>();
        Callback cb;
        std::string method;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(id);
            if (it == pending_.end())
                return; // settled already (deadline or failure)
            // Moved out and erased under the lock, run after it; this keeps the deadline watcher
            // from settling the same call.
            cb = std::move(it->second.cb);
            method = it->second.method;
            pending_.erase(it);
        }
        if (msg.contains("error") && msg["error"].is_object())
            cb(json(), answer_error(method, msg["error"]));
        else
            cb(msg.value("result", json::object()), nullptr);
        return;
    }
    if (!msg.contains("method") || !msg["method"].is_string())
        return;
    std::string method = msg["method"].get<std::string>();
    std::string session_id = msg.value("sessionId", std::string());
    const json params = msg.value("params", json::object());

    if (method == "Target.attachedToTarget") {
        note_attached(params);
    } else if (method == "Inspector.targetCrashed") {
        // This event arrives inside the crashed session, so the message's own sessionId names it.
        fail_session(session_id, "页面已崩溃");
    } else if (method == "Target.targetCrashed") {
        // Copied because fail_session takes mutex_ itself, which is not recursive.
        std::set<std::string> sessions;
        {
            std::lock_guard lock(mutex_);
            auto it = target_sessions_.find(params.value("targetId", std::string()));
            if (it != target_sessions_.end())
                sessions = it->second;
        }
        for (auto& s : sessions)
            fail_session(s, "页面已崩溃");
    } else if (method == "Target.detachedFromTarget") {
        // The detached session is named in params; the message's outer sessionId is that of the
        // receiver of the event, and is empty for the browser.
        fail_session(params.value("sessionId", std::string()), "标签页已关闭或调试会话已断开");
    } else if (method == "Target.targetDestroyed") {
        std::set<std::string> sessions;
        {
            std::lock_guard lock(mutex_);
            auto it = target_sessions_.find(params.value("targetId", std::string()));
            if (it != target_sessions_.end()) {
                sessions = it->second;
                target_sessions_.erase(it);
            }
        }
        for (auto& s : sessions)
            fail_session(s, "标签页已关闭");
    }
    // Comes after the bookkeeping, so a handler of a crash or detach event already finds the
    // session failed.
    dispatch_event(session_id, method, params);
}

// Delivers to handlers whose session id matches exactly; those subscribed with "" do not see the
// events of other sessions. A handler on the I/O thread must not wait in call(), as it would hold
// up the thread that brings the answer.
void Connection::dispatch_event(const std::string& session_id, const std::string& method, const json& params)
{
    std::vector<std::shared_ptr<EventHandler>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, h] : handlers_)
            if (h.first == session_id)
                targets.push_back(h.second);
    }
    for (auto& h : targets)
        (*h)(method, params);
}

void Connection::watch_deadlines()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto now = std::chrono::steady_clock::now();
        // Sleeps one second at most, less when a deadline is nearer: with calls due in 0.3 and 5
        // seconds it wakes after 0.3.
        auto next = now + std::chrono::seconds(1);
        std::vector<std::pair<std::string, Callback>> expired;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.deadline <= now) {
                expired.emplace_back(it->second.method, std::move(it->second.cb));
                it = pending_.erase(it);
            } else {
                next = std::min(next, it->second.deadline);
                ++it;
            }
        }
        if (!expired.empty()) {
            lock.unlock();
            for (auto& [method, cb] : expired)
                cb(json(), std::make_exception_ptr(TimeoutError(method)));
            lock.lock();
            // The map and stopping_ may have changed while unlocked, so everything is looked at
            // afresh before sleeping.
            continue;
        }
        watcher_cv_.wait_until(lock, next);
    }
}

} // namespace censhuo::cdp
