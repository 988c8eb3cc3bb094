#pragma once
// Captures the responses of one tab whose URL contains a text. A response is
// ready once its loading has finished and its body has been fetched; bodies are
// fetched asynchronously so that event handling never waits on a command.
// Starting again (or clearing) drops everything captured before, including
// responses still in flight, so a wait returns the response to the next action.

#include "base/browser/errors.h"
#include "base/browser/types.h"
#include "base/browser/detail/session.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace censhuo {

class NetworkListener {
public:
    explicit NetworkListener(std::shared_ptr<BrowserSession> session);
    ~NetworkListener();

    void start(const std::string& url_contains);
    void clear();
    void stop();
    bool listening() const;

    // Waits up to `seconds` (real seconds) for one ready item. Throws BrowserError
    // when not listening, or when the tab or browser fails while nothing is ready.
    std::optional<NetworkItem> wait(double seconds);
    // Items as they come until `gap` seconds pass without one; on_item returns false to stop.
    void steps(double gap, const std::function<bool(const NetworkItem&)>& on_item);

    // Turns a body into the item's response (JSON when it parses, else text).
    static NetworkResponse make_response(int status, const std::string& body);

private:
    struct InFlight {
        std::string url;
        int status = 0;
        std::uint64_t generation = 0;
    };
    // Shared with event handlers and body callbacks, which may outlive the listener.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool listening = false;
        std::string filter;
        std::uint64_t generation = 0;
        std::map<std::string, InFlight> in_flight; // by request id
        std::deque<NetworkItem> ready;
        std::string failure;
        bool connection_lost = false;
    };
    static void on_event(const std::shared_ptr<State>& state, const std::weak_ptr<BrowserSession>& session,
                         const std::string& method, const nlohmann::json& params);
    void reset(bool listening, const std::string* filter);

    std::shared_ptr<BrowserSession> session_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    int token_ = 0;
    std::mutex enable_mutex_;
    bool network_enabled_ = false;
};

} // namespace censhuo
