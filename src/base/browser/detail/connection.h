#pragma once
// One DevTools connection: numbered commands with deadlines, events routed by
// session. Callable from any thread. When the channel drops every waiting call
// fails at once; when a page crashes or its session detaches, the calls of that
// session fail at once (Chromium never answers a crashed page).

#include "base/browser/detail/transport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace censhuo::cdp {

// Synthetic events the connection delivers to subscribers.
inline constexpr const char* kClosedEvent = "censhuo.closed";             // params: {reason}
inline constexpr const char* kSessionFailedEvent = "censhuo.sessionFailed"; // params: {reason}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using json = nlohmann::json;
    // error null: the call succeeded with result. Otherwise one of the typed
    // errors of browser/errors.h.
    using Callback = std::function<void(const json& result, std::exception_ptr error)>;
    using EventHandler = std::function<void(const std::string& method, const json& params)>;

    explicit Connection(std::unique_ptr<Transport> transport);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the transport; throws BrowserError.
    void start();

    // Sends a command and waits for its answer; throws ProtocolError (or
    // ContextLostError) on an error answer, TimeoutError on the deadline,
    // ConnectionClosedError on a dropped channel, TargetClosedError for a failed session.
    json call(const std::string& method, json params = json::object(),
              const std::string& session_id = {}, double timeout_seconds = 30);
    // The same without waiting; cb runs exactly once, on whichever thread
    // settles the call (I/O, deadline watcher or the caller). It must not block.
    void call_async(const std::string& method, json params, const std::string& session_id,
                    double timeout_seconds, Callback cb);

    // Events of one session ("" = the browser's own events), on the I/O thread.
    int subscribe(const std::string& session_id, EventHandler handler);
    void unsubscribe(int token);

    // Fails the session's waiting calls now and its later calls at once.
    void fail_session(const std::string& session_id, const std::string& reason);
    // Why the session can no longer be used; empty while it can.
    std::string session_failure(const std::string& session_id) const;
    // The typed error a call on the session fails with now; null while it can be used.
    std::exception_ptr session_error(const std::string& session_id) const;

    bool closed() const;
    std::string close_reason() const;
    // Ends the connection; waiting calls fail with the reason.
    void close(const std::string& reason = "浏览器连接已关闭");

    size_t pending_count() const;

private:
    struct Pending {
        std::string method;
        std::string session_id;
        std::chrono::steady_clock::time_point deadline;
        Callback cb;
    };
    void on_message(const std::string& text);
    void on_transport_closed(const std::string& reason);
    void dispatch_event(const std::string& session_id, const std::string& method, const json& params);
    void watch_deadlines();
    void note_attached(const json& params);

    std::unique_ptr<Transport> transport_;
    mutable std::mutex mutex_;
    std::condition_variable watcher_cv_;
    std::map<long long, Pending> pending_;
    long long next_id_ = 1;
    std::map<int, std::pair<std::string, std::shared_ptr<EventHandler>>> handlers_;
    int next_token_ = 1;
    std::map<std::string, std::string> failed_sessions_;        // session -> reason
    std::map<std::string, std::set<std::string>> target_sessions_; // target -> sessions
    bool closed_ = false;
    bool stopping_ = false;
    std::string close_reason_;
    std::thread watcher_;
};

} // namespace censhuo::cdp
