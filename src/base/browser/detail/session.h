#pragma once
// One DevTools session: a tab, or an inner frame that runs in its own process.
// Commands go through the shared connection tagged with the session id; the
// session tracks loads, its failure (crash, detach, lost connection) and the
// sessions of its out-of-process frames, and closes every JavaScript dialog
// (alert, confirm, prompt, leave-page question) its page opens, with a console line.

#include "base/browser/detail/connection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace censhuo {

// Deadline of a single command, in real seconds.
inline constexpr double kCommandTimeout = 30.0;

class BrowserSession : public std::enable_shared_from_this<BrowserSession> {
public:
    using json = nlohmann::json;
    using EventHandler = cdp::Connection::EventHandler;

    // Attaches to a target (flat session) and prepares it as a tab.
    static std::shared_ptr<BrowserSession> attach_tab(std::shared_ptr<cdp::Connection> connection,
                                                      const std::string& target_id);
    // Wraps an already attached session (tests, inner frames).
    static std::shared_ptr<BrowserSession> wrap(std::shared_ptr<cdp::Connection> connection, std::string target_id,
                                                std::string session_id,
                                                std::shared_ptr<BrowserSession> parent = nullptr);
    ~BrowserSession();

    json call(const std::string& method, json params = json::object(), double timeout = kCommandTimeout);
    void call_async(const std::string& method, json params, double timeout, cdp::Connection::Callback cb);
    int subscribe(EventHandler handler);
    void unsubscribe(int token);

    // Empty while the session can be used, else why not.
    std::string failure() const;
    // Throws TargetClosedError (ConnectionClosedError when the connection went)
    // when the session can no longer be used.
    void check() const;

    // Load events seen so far; wait_load waits for a count above `after`.
    std::uint64_t loads_seen() const;
    // True when a load came; false on time-out; throws when the session fails.
    bool wait_load(std::uint64_t after, double timeout);

    // The session of an out-of-process inner frame, when one is attached.
    std::shared_ptr<BrowserSession> frame_session(const std::string& frame_id) const;
    std::shared_ptr<BrowserSession> parent() const { return parent_.lock(); }

    const std::string& target_id() const { return target_id_; }
    const std::string& session_id() const { return session_id_; }
    const std::shared_ptr<cdp::Connection>& connection() const { return connection_; }

private:
    BrowserSession(std::shared_ptr<cdp::Connection> connection, std::string target_id, std::string session_id,
                   std::shared_ptr<BrowserSession> parent);
    void on_event(const std::string& method, const json& params);
    void dismiss_dialog(const json& params);
    [[noreturn]] void throw_failure(const std::string& why, bool connection_lost) const;
    void prepare_tab();

    std::shared_ptr<cdp::Connection> connection_;
    std::string target_id_;
    std::string session_id_;
    std::weak_ptr<BrowserSession> parent_;
    int token_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t loads_ = 0;
    std::string failure_;
    bool connection_lost_ = false; // the failure is the connection's, not only this tab's
    std::map<std::string, std::shared_ptr<BrowserSession>> frames_; // frame (target) id -> session
};

} // namespace censhuo
