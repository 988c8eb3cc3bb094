/*
 * Runs a single worker thread over two queues and a pending drop, all guarded by one mutex. The
 * public calls only file work and wake the worker, which takes it up in a fixed order: commands
 * first, then messages, then the drop. Responder and handlers are called with the mutex released,
 * so they may themselves send or deliver. Nothing is handled before open, and close discards
 * whatever is still queued.
 */
#pragma once
// A scripted stand-in for the browser's websocket: it answers commands through
// a responder and delivers messages on its own thread, as the real one does.

#include "base/browser/detail/transport.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace censhuo::testing {

class FakeTransport : public cdp::Transport {
public:
    using json = nlohmann::json;
    // Gets each sent command; returns the messages to deliver in answer (none: stay silent).
    using Responder = std::function<std::vector<json>(const json& command)>;

    explicit FakeTransport(Responder responder = {}) : responder_(std::move(responder)) {}
    ~FakeTransport() override { close(); }

    void open(Handlers handlers) override
    {
        // Stored before the thread starts, so run() can read the handlers without the lock.
        handlers_ = std::move(handlers);
        thread_ = std::thread([this] { run(); });
    }

    void send(std::string text) override
    {
        // Parsed before the lock is taken: malformed text throws and leaves the queues untouched.
        json command = json::parse(text);
        std::lock_guard lock(mutex_);
        sent_.push_back(command);
        inbox_.push_back(command);
        cv_.notify_all();
    }

    void close() override
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        // joinable() is false after the first close, so the destructor may close again. It must
        // not be called from the worker, which can't join itself.
        if (thread_.joinable())
            thread_.join();
    }

    // Delivers a message from the "browser" (an event or an answer).
    void deliver(json message)
    {
        std::lock_guard lock(mutex_);
        outbox_.push_back(std::move(message));
        cv_.notify_all();
    }
    // The channel drops.
    void drop(std::string reason = "连接断开")
    {
        std::lock_guard lock(mutex_);
        // Takes effect only when both queues are empty, so messages delivered earlier still arrive
        // before the channel closes.
        drop_ = std::move(reason);
        cv_.notify_all();
    }
    std::vector<json> sent() const
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Method names sent so far, in order.
    std::vector<std::string> sent_methods() const
    {
        std::vector<std::string> out;
        for (const auto& c : sent())
            out.push_back(c.value("method", std::string()));
        return out;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            cv_.wait(lock, [&] { return stop_ || !inbox_.empty() || !outbox_.empty() || drop_; });
            if (stop_)
                return;
            if (!inbox_.empty()) {
                json command = std::move(inbox_.front());
                inbox_.pop_front();
                if (responder_) {
                    lock.unlock();
                    auto replies = responder_(command);
                    lock.lock();
                    // Replies line up behind messages already waiting, so a responder can't
                    // overtake an earlier deliver().
                    for (auto& r : replies)
                        outbox_.push_back(std::move(r));
                }
                continue;
            }
            if (!outbox_.empty()) {
                json m = std::move(outbox_.front());
                outbox_.pop_front();
                lock.unlock();
                handlers_.on_message(m.dump());
                lock.lock();
                continue;
            }
            if (drop_) {
                std::string why = *drop_;
                // Cleared so that one drop leads to one on_closed call.
                drop_.reset();
                lock.unlock();
                handlers_.on_closed(why);
                lock.lock();
            }
        }
    }

    Responder responder_;
    Handlers handlers_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<json> inbox_;
    std::deque<json> outbox_;
    std::vector<json> sent_;
    std::optional<std::string> drop_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace censhuo::testing
