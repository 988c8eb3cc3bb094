/*
 * Ties one DevTools session to the shared connection: commands go out tagged with its session id,
 * and events for that id come back through on_event. That handler records loads, the first failure
 * and attached inner frames under mutex_, then wakes wait_load; other threads read this state
 * through the public methods. Blocking calls must stay out of the handler, since it would hold up
 * the I/O thread that delivers their answers.
 */
#include "base/browser/detail/session.h"
#include "base/browser/errors.h"

#include "base/util/console.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace censhuo {

using json = nlohmann::json;

// The parent is kept weakly: it owns its children through frames_, and a strong pointer back would
// form a cycle in which neither is freed.
BrowserSession::BrowserSession(std::shared_ptr<cdp::Connection> connection, std::string target_id,
                               std::string session_id, std::shared_ptr<BrowserSession> parent)
    : connection_(std::move(connection)), target_id_(std::move(target_id)), session_id_(std::move(session_id)),
      parent_(parent)
{
}

std::shared_ptr<BrowserSession> BrowserSession::wrap(std::shared_ptr<cdp::Connection> connection,
                                                     std::string target_id, std::string session_id,
                                                     std::shared_ptr<BrowserSession> parent)
{
    std::shared_ptr<BrowserSession> s(
        new BrowserSession(std::move(connection), std::move(target_id), std::move(session_id), std::move(parent)));
    // The connection keeps the handler, so a strong pointer in it would keep the session alive,
    // and the destructor that unsubscribes would not run.
    std::weak_ptr<BrowserSession> weak = s;
    s->token_ = s->connection_->subscribe(s->session_id_, [weak](const std::string& method, const json& params) {
        if (auto self = weak.lock())
            self->on_event(method, params);
    });
    // The session may have failed before the subscription existed. Asking after subscribing, not
    // before, leaves no gap in which a failure goes unnoticed.
    if (auto why = s->connection_->session_failure(s->session_id_); !why.empty()) {
        std::lock_guard lock(s->mutex_);
        s->failure_ = why;
        s->connection_lost_ = s->connection_->closed();
    }
    return s;
}

std::shared_ptr<BrowserSession> BrowserSession::attach_tab(std::shared_ptr<cdp::Connection> connection,
                                                           const std::string& target_id)
{
    json r = connection->call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}});
    // wrap subscribes before prepare_tab runs, because turning on auto-attach can report existing
    // frames at once and on_event must be there to record them.
    auto s = wrap(connection, target_id, r.value("sessionId", std::string()));
    s->prepare_tab();
    return s;
}

void BrowserSession::prepare_tab()
{
    call("Page.enable");
    // A crash is reported through the Inspector domain; without it a crashed
    // page would just stay silent.
    call("Inspector.enable");
    // Inner frames in their own process get their own session.
    try {
        call("Target.setAutoAttach", {{"autoAttach", true},
                                      {"waitForDebuggerOnStart", false},
                                      {"flatten", true},
                                      {"filter", json::array({{{"type", "iframe"}, {"exclude", false}}})}});
    } catch (const BrowserError&) {
        // A browser that rejects the filter argument is asked again without it. on_event stores
        // only iframe targets, so other kinds attached this way are ignored.
        call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}});
    }
}

BrowserSession::~BrowserSession()
{
    connection_->unsubscribe(token_);
}

json BrowserSession::call(const std::string& method, json params, double timeout)
{
    return connection_->call(method, std::move(params), session_id_, timeout);
}

void BrowserSession::call_async(const std::string& method, json params, double timeout,
                                cdp::Connection::Callback cb)
{
    connection_->call_async(method, std::move(params), session_id_, timeout, std::move(cb));
}

int BrowserSession::subscribe(EventHandler handler)
{
    return connection_->subscribe(session_id_, std::move(handler));
}

void BrowserSession::unsubscribe(int token)
{
    connection_->unsubscribe(token);
}

std::string BrowserSession::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

void BrowserSession::throw_failure(const std::string& why, bool connection_lost) const
{
    if (connection_lost)
        throw ConnectionClosedError(why);
    throw TargetClosedError(why);
}

void BrowserSession::check() const
{
    std::string why;
    bool lost = false;
    {
        std::lock_guard lock(mutex_);
        why = failure_;
        lost = connection_lost_;
    }
    if (!why.empty())
        throw_failure(why, lost);
    // The connection may know before its event reaches this session.
    if (auto error = connection_->session_error(session_id_))
        std::rethrow_exception(error);
}

std::uint64_t BrowserSession::loads_seen() const
{
    std::lock_guard lock(mutex_);
    return loads_;
}

// The caller reads loads_seen before the action that navigates and passes it as after. With 3
// passed, a load that raised the count to 4 before this call returns true at once instead of being
// missed.
bool BrowserSession::wait_load(std::uint64_t after, double timeout)
{
    std::unique_lock lock(mutex_);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(timeout));
    cv_.wait_until(lock, until, [&] { return loads_ > after || !failure_.empty(); });
    // Tested before the failure, so a load that came counts even if the tab crashed right after.
    if (loads_ > after)
        return true;
    if (!failure_.empty()) {
        // Copied while mutex_ is still held, since another thread may write failure_ once it is
        // released.
        const std::string why = failure_;
        const bool lost = connection_lost_;
        lock.unlock();
        throw_failure(why, lost);
    }
    return false;
}

std::shared_ptr<BrowserSession> BrowserSession::frame_session(const std::string& frame_id) const
{
    std::lock_guard lock(mutex_);
    auto it = frames_.find(frame_id);
    // The caller gets its own reference, so a detach event that erases the entry does not free a
    // session still in use.
    return it == frames_.end() ? nullptr : it->second;
}

void BrowserSession::dismiss_dialog(const json& params)
{
    // An open dialog blocks the page: every script and element look-up would wait
    // for it until its command's deadline. Nobody answers dialogs of a driven page,
    // so each one is closed at once: an alert is acknowledged, a confirm or prompt
    // cancelled (accepting an unknown question could start an unknown action), and
    // a leave-page question answered "leave", so that navigating away goes on.
    const std::string type = params.value("type", std::string("alert"));
    const bool accept = type == "alert" || type == "beforeunload";
    console_line("⚠️ 页面弹出了对话框（" + type + "），已自动关闭: " + params.value("message", std::string()));
    // On the I/O thread: never wait for the answer here.
    call_async("Page.handleJavaScriptDialog", {{"accept", accept}}, kCommandTimeout,
               [type](const json&, std::exception_ptr error) {
                   // The callback holds only the type text, not the session, so the answer may
                   // arrive after the session is gone.
                   if (error)
                       error_line("关闭页面对话框（" + type + "）失败: " + failure_text(error));
               });
}

void BrowserSession::on_event(const std::string& method, const json& params)
{
    if (method == "Page.javascriptDialogOpening") {
        dismiss_dialog(params);
        return;
    }
    if (method == "Page.loadEventFired") {
        std::lock_guard lock(mutex_);
        ++loads_;
    } else if (method == cdp::kClosedEvent || method == cdp::kSessionFailedEvent) {
        std::lock_guard lock(mutex_);
        // Only the first reason counts: a crash followed by a lost connection is still thrown as
        // TargetClosedError.
        if (failure_.empty()) {
            failure_ = params.value("reason", std::string("浏览器连接已断开"));
            connection_lost_ = method == cdp::kClosedEvent;
        }
    } else if (method == "Target.attachedToTarget") {
        const json& info = params.value("targetInfo", json::object());
        if (info.value("type", std::string()) == "iframe") {
            // wrap goes to the connection, so it runs before mutex_ is taken; the lock covers only
            // the map.
            auto child = wrap(connection_, info.value("targetId", std::string()),
                              params.value("sessionId", std::string()), shared_from_this());
            std::lock_guard lock(mutex_);
            frames_[child->target_id()] = child;
        }
    } else if (method == "Target.detachedFromTarget") {
        std::lock_guard lock(mutex_);
        // The map is keyed by target id but the event is matched by session id, hence the scan.
        // Erasing invalidates the iterator, so the loop must end there.
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
            if (it->second->session_id() == params.value("sessionId", std::string())) {
                frames_.erase(it);
                break;
            }
        }
    } else {
        // Events that change nothing here return without waking wait_load.
        return;
    }
    cv_.notify_all();
}

} // namespace censhuo
