#pragma once
// Simulated Douyin shop back end (host label "douyin").
//
// Data set "douyin.json":
//   accounts      [{"username", "password", "shop_name"}]; a password "" is an account
//                 that signs in with the password field left empty
//   sms_code      the code the SMS step accepts (default "123456")
//   after_sales   {"page_size": n, "records": [...], "failed_pages": [p], "text_pages": [p]}
//   intercept     {"page_size": n, "records": [...], "failed_pages": [p], "text_pages": [p],
//                  "errno_pages": [p]}
//                 records as the list returns them; a failed page answers code 1; a text
//                 page is sent as text/plain holding the reply as a JSON string literal;
//                 an errno page carries "errno": 0 and no "code"
//   switches      initial switches (below)
//
// Switches (POST /__sim/switches with backend "douyin"):
//   captcha                bool    the login page shows a captcha block; the sign-in waits for it
//   sms                    bool    after a right password the code step comes first
//   manual_confirm         bool    the sign-in then waits on /Login/Confirm until "我已确认登录" is pressed
//   error_text             text    an error shown on the login and code pages whatever happens
//   error_markup           "div" | "span" | "toast"   the element that carries an error text
//   shop_name              "normal" | "missing" | "empty"
//   after_sales_tab        bool    false: no "全部待收货/发货" tab
//   after_sales_body       "json" | "plain" | "quoted" | "broken"   how every after-sales reply is sent
//   intercept_body         the same for the intercept replies
//   after_sales_errno      bool    after-sales replies carry errno 0 instead of code 0
//   intercept_errno        bool    every intercept reply carries errno 0 instead of code 0
//   after_sales_fail_page  number  that page answers code 1 (0: none)
//   intercept_fail_page    number  the same for the intercept list
//   fail_msg               text | false   the msg of a failed page; false leaves msg out
//   after_sales_silent_page number the page's own script gives up on that page's request
//   intercept_silent_page  number  the same for the intercept list
//   intercept_total        number | "omit"   data.total written into intercept replies
//   intercept_page_size    number | "omit"   data.pageSize written into intercept replies
//   intercept_pager        "auxo" | "plain" | "text"   the markup of the intercept next button
//   disabled_class         text    class of li.auxo-pagination-next on the last page
//                                  (default "auxo-pagination-disabled")
//   button_disabled_class  text    class the next button itself gets on the last page (default "")
//   list_delay_ms          number  the list endpoints answer this late
//
// Recorded kinds: "login" {username, ok} (never the password), "sms" {username, ok},
// "confirm" {username}, "logout" {username}, "list" {list, page}.

#include "sim/core/backend.h"

#include <memory>

namespace censhuo::sim {
std::unique_ptr<Backend> make_douyin_backend();
}
