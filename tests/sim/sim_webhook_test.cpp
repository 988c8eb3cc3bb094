// The simulated webhook receiver over HTTP: reached by its own host and, for plain
// HTTP clients, under /webhook/ on the loopback address while the rest of that
// address stays the back office's; what arrived is recorded as it came; the
// switches bend the answer.
#include "sim/app/all_backends.h"
#include "tests/sim/sim_http.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

class SimWebhook : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_ = censhuo::sim::make_full_simulator();
        sim_->start();
    }
    std::unique_ptr<censhuo::sim::Simulator> sim_;
};

TEST_F(SimWebhook, RecordsWhatArrivedOnEitherAddress)
{
    HostClient named(sim_->port(), "webhook.localhost:" + std::to_string(sim_->port()));
    HostClient loopback(sim_->port(), "127.0.0.1:" + std::to_string(sim_->port()));
    const std::string body = R"({"msgtype": "text", "text": {"content": "结束"}})";
    auto r1 = named.post_json("/webhook/a", body);
    auto r2 = loopback.post_json("/webhook/b?key=1", "not json");
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->status, 200);
    EXPECT_EQ(json::parse(r1->body), (json{{"errcode", 0}, {"errmsg", "ok"}}));
    EXPECT_EQ(r2->status, 200);

    const json got = sim_->received("webhook", "message");
    ASSERT_EQ(got.size(), 2u) << got.dump();
    EXPECT_EQ(got[0]["item"]["path"], "/webhook/a");
    EXPECT_EQ(got[0]["item"]["json"]["text"]["content"], "结束");
    EXPECT_EQ(got[1]["item"]["path"], "/webhook/b");
    EXPECT_EQ(got[1]["item"]["body"], "not json");
    EXPECT_TRUE(got[1]["item"]["json"].is_null());

    // The loopback address outside /webhook/ is still the back office; a GET is refused.
    auto login = loopback.get("/login.php");
    ASSERT_TRUE(login);
    EXPECT_NE(login->body.find("loginsave.php"), std::string::npos);
    auto get = named.get("/webhook/a");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    EXPECT_EQ(sim_->received("webhook", "message").size(), 2u);
}

TEST_F(SimWebhook, SwitchesBendTheAnswer)
{
    HostClient loopback(sim_->port(), "127.0.0.1:" + std::to_string(sim_->port()));
    sim_->context().set_switch("webhook", "status", 503);
    auto r = loopback.post_json("/webhook/x", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    sim_->reset();
    sim_->context().set_switch("webhook", "errcode", 45009);
    r = loopback.post_json("/webhook/x", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(json::parse(r->body)["errcode"], 45009);
    EXPECT_EQ(sim_->received("webhook", "message").size(), 1u) << "a reset clears the recording";
}

} // namespace
