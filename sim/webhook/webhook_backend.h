#pragma once
// The simulated webhook receiver (host label "webhook"; plain HTTP clients, which
// cannot resolve *.localhost, reach it as http://127.0.0.1:PORT/webhook/<any>).
// It stands for a work-chat group robot: any POST under /webhook/ is taken and
// recorded, and answered as the robots answer, {"errcode": 0, "errmsg": "ok"}.
//
// Recorded (GET /__sim/received?backend=webhook):
//   "message"  {"path", "content_type", "body": the text as it arrived,
//               "json": the parsed body or null when it is no JSON}
//
// Switches (data set webhook.json "switches", or POST /__sim/switches):
//   "status"   a number: answer with this HTTP status instead of 200 (still recorded)
//   "errcode"  a number: answer {"errcode": N, "errmsg": "simulated refusal"}
//   "delay_ms" a number: wait this long before answering (a receiver that hangs)

#include "sim/core/backend.h"

#include <memory>

namespace censhuo::sim {

std::unique_ptr<Backend> make_webhook_backend();

} // namespace censhuo::sim
