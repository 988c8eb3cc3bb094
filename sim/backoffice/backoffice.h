#pragma once
// The simulated vorn back office (host label "vorn"; also 127.0.0.1 and localhost).
//
// Pages:
//   GET  /login.php         login form: input[name=name], input[name=pass],
//                           input[type=submit][alt=Submit]; posts to /loginsave.php
//   POST /loginsave.php     right account: session cookie, 302 to "/";
//                           wrong: a refusal page on /loginsave.php (status 200)
//   GET  /                  logged in: home page; logged out: 302 to /login.php
//   GET  /loginout.php      ends this browser's session, 302 to /login.php
//   GET  /batch_input.php   textarea#batch_data and input[value=开始导入] (logged in)
//   POST /batch_input.php   checks every line, result page "成功：N条" / "失败：M条"
//   GET  /tools/api/version.php   the data set's "version_reply", or what the switches
//                           choose ("version_case" and the single version_* switches)
//   GET  /tools/vevoz.zip   an empty zip archive
//
// Sessions live in the cookie VORNSESSID (kept a day), so a login belongs to one
// browser profile. Data set vorn.json: "accounts": [{"username", "password"}],
// "version_reply": {...}, "switches": {...} (see sim/README.md).
//
// Recorded (GET /__sim/received?backend=vorn):
//   "login"        {"account", "ok"}           (never the password)
//   "logout"       {"account"}                 (account "" when none was logged in)
//   "import_line"  {"account", "line", "fields": [5 texts]}  every accepted line, in order
//   "import"       {"account", "lines", "success", "failure", "refused": [{"line_no", "line", "reason"}]}
//   "version"      {}

#include "sim/core/backend.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace censhuo::sim {

// The checks one upload line must pass. An accepted line is five fields joined by
// ";;": tracking number, order number, reason, time, shop name. Returns the
// reason for refusing it, or nothing when it is accepted.
std::optional<std::string> check_import_line(const std::string& line);

struct ImportOutcome {
    struct Refused {
        int line_no;        // 1-based, counting every line of the text
        std::string line;
        std::string reason;
    };
    std::vector<std::string> accepted;
    std::vector<Refused> refused;
};

// Splits the pasted text into lines (a browser submits a textarea with CRLF line
// ends; blank lines are skipped) and checks each one.
ImportOutcome check_import_text(const std::string& text);

std::unique_ptr<Backend> make_backoffice_backend();

} // namespace censhuo::sim
