#pragma once
// Simulated Pinduoduo merchant back end (host label "pdd").
//
// Data set "pdd.json":
//   accounts      [{"username", "password", "shop_name"}]
//   sms_code      the code the SMS step accepts (default "123456")
//   page_size     records per list page (default 7)
//   after_sales   {"records": [...], "failed_pages": [n, ...]}   records as the list returns them
//   intercept     {"records": [...], "failed_pages": [n, ...]}
//   switches      initial switches (below)
//
// Switches (POST /__sim/switches with backend "pdd"):
//   sms              bool   after a right password the SMS step comes first
//   error_text       text   an error shown on the login and SMS pages whatever happens
//   login_form       bool   false: the login page has no form (a login that cannot go on)
//   shop_name        "normal" | "missing" | "empty"   the shop-name element on the home page
//   after_sales_tab  bool   false: the list page has no "退货待处理" tab
//   next_button      "both" | "class" | "testid"       which marks the next-page button carries
//   disabled_class   text   class added to the next button on the last page (default "PGT_disabled")
//   list_delay_ms    number the list endpoints answer this late
//   after_sales_fail_page, intercept_fail_page
//                    number that page of the list answers with success false (0: none)
//
// Recorded kinds: "login" {username, ok}, "sms" {username, ok}, "list" {list, page}.

#include "sim/core/backend.h"

#include <memory>

namespace censhuo::sim {
std::unique_ptr<Backend> make_pdd_backend();
}
