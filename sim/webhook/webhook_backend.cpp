/*
 * Takes POSTs under one path prefix, records each one and then answers as the switches say.
 * Recording comes before the delay and the chosen reply, so a message counts as received even when
 * the sender gives up or is refused.
 */
#include "sim/webhook/webhook_backend.h"

#include <chrono>
#include <thread>

namespace censhuo::sim {

namespace {

using json = nlohmann::json;

class WebhookBackend : public Backend {
public:
    std::string label() const override { return kWebhookLabel; }

    void handle(const std::string&, const httplib::Request& request, httplib::Response& response,
                SimContext& ctx) override
    {
        if (request.path.rfind("/webhook/", 0) != 0)
            return; // 404
        if (request.method != "POST") {
            json_reply(response, {{"errcode", 405}, {"errmsg", "POST only"}}, 405);
            return;
        }
        // Parsing without exceptions yields a discarded value for bad JSON, which is recorded as
        // null beside the raw body.
        const json parsed = json::parse(request.body, nullptr, false);
        ctx.record(label(), "message",
                   {{"path", request.path},
                    {"content_type", request.get_header_value("Content-Type")},
                    {"body", request.body},
                    {"json", parsed.is_discarded() ? json(nullptr) : parsed}});
        const json delay = ctx.switch_value(label(), "delay_ms", 0);
        if (delay.is_number() && delay.get<double>() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(delay.get<double>())));
        const json status = ctx.switch_value(label(), "status", 200);
        const json errcode = ctx.switch_value(label(), "errcode", 0);
        // Status and errcode act independently: errcode 7 alone is a refusal sent with HTTP 200,
        // while status 500 alone still carries errcode 0. Values that are not integers are
        // ignored.
        const int code = status.is_number_integer() ? status.get<int>() : 200;
        if (errcode.is_number_integer() && errcode.get<int>() != 0)
            json_reply(response, {{"errcode", errcode}, {"errmsg", "simulated refusal"}}, code);
        else
            json_reply(response, {{"errcode", 0}, {"errmsg", "ok"}}, code);
    }
};

} // namespace

std::unique_ptr<Backend> make_webhook_backend() { return std::make_unique<WebhookBackend>(); }

} // namespace censhuo::sim
