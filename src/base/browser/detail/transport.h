#pragma once
// The lowest layer of the DevTools client: one text channel to the browser.
// Handlers run on the transport's own I/O thread and must not block.

#include <functional>
#include <memory>
#include <string>

namespace censhuo::cdp {

class Transport {
public:
    struct Handlers {
        std::function<void(std::string text)> on_message;
        std::function<void(std::string reason)> on_closed; // at most once
    };
    virtual ~Transport() = default;
    // Connects, blocking until the channel is open; throws BrowserError on failure.
    virtual void open(Handlers handlers) = 0;
    // Queues one message; callable from any thread, never waits for the network.
    virtual void send(std::string text) = 0;
    // Closes the channel; no handler runs once it returns. Idempotent.
    virtual void close() = 0;
};

// A websocket to ws_url on an I/O thread owned by the returned object.
std::unique_ptr<Transport> make_websocket_transport(std::string ws_url, double connect_timeout_seconds);

} // namespace censhuo::cdp
