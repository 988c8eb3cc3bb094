#pragma once
// Simulated Taobao seller back end, spread over three hosts:
//   "tblogin"  the seller login page (the login origin itself, path "/"),
//              its SMS and slider stages;
//   "tbseller" the seller workbench: home page and the refund list;
//   "tbapi"    the H5 API gateway the refund list's own script calls.
// The login host's label appears in no URL of the other two hosts, so "the URL
// no longer holds the login label" means the browser has left the login.
//
// Login page layout: the form is on the page itself (ids "fm-login-id",
// "fm-login-password", a <button> whose own text is "登录"); beside it the inner
// frame "#alibaba-login-box" (same host) holds the message area, where a wrong
// password shows "账密错误" with blanks and line feeds around it (rendered,
// white-space: pre-wrap, so the rendered text keeps them).
//
// Sessions: cookie "cookie2" on the login host and, after a one-time ticket
// exchange (/login/st?ticket=...), on the seller host; a persistent cookie, so a
// login belongs to a browser profile and survives a browser restart. The login
// page forwards a profile with a finished login to the seller host.
//
// Data set "taobao.json":
//   accounts   [{"username", "password", "shop_name"}]
//   sms_code   the code the SMS stage accepts (default "123456")
//   page_size  disputes per list page (default 20)
//   lists      {"<tab key>": [dispute, ...]}  disputes as the list returns them;
//              tab keys WAIT_SELLER_AGREE, WAIT_BUYER_RETURN_GOODS,
//              WAIT_SELLER_CONFIRM_GOODS ("待商家收货"), SUCCESS; "ALL" is all of
//              them in that order
//   switches   initial switches (sim/README.md lists them)
//
// Recorded kinds: "login" {username, ok}, "slider" {username}, "sms" {username, ok},
// "kept_session" {username}, "list" {tab, page, page_size, outcome}.

#include "sim/core/backend.h"

#include <memory>

namespace censhuo::sim {

// Path of the refund list on the seller host, and the API's path prefix on the
// API host (the refund list's script posts to this prefix + "1.0/").
inline constexpr const char* kTaobaoRefundListPath = "/home.htm/trade-platform/refund-list";
inline constexpr const char* kTaobaoDisputeApiPrefix =
    "/h5/mtop.alibaba.refundface2.disputeservice.qianniu.pc.disputelistv2/";

std::unique_ptr<Backend> make_taobao_backend();

} // namespace censhuo::sim
