#pragma once
// The browser facility's test site: small pages that exercise every operation
// of BrowserPage. Self-contained: mount it on any cpp-httplib server.
//
// Pages (GET):
//   /list?pages=N&delay_ms=D   list whose script fetches /api/list?page=K behind a "下一页" button
//   /api/list?page=K&pages=N   one JSON page {page, pages, items, has_next}
//   /frame                     an iframe of the same site (#same) and one of frame.localhost (#cross)
//   /frame_inner               the inner page: #inner_input, #inner_btn, #inner_text
//   /late?delay=S              #late appears after S seconds (default 3)
//   /elements                  locators, own texts, clicks (trusted or not), a far button, inputs
//   /textarea                  #ta and #lines (line count after each input event)
//   /fetch                     a page with nothing but a script to call fetch() from
//   /api/text, /api/json       a text body and a JSON body (?n=K echoed)
//   /api/redirect              302 to /api/json?n=redirected
//   /api/empty                 204 without body
//   /reloading?times=N         reloads itself N times (default 3), then shows #settled
//   /slow?ms=M                 answers after M milliseconds
//   /status?code=N&body=B      status N (400-599), without a body unless B is 1

#include <httplib.h>

namespace censhuo::sim {

// Answers a test-site request; false when the path is not one of its pages.
bool handle_testsite(const httplib::Request& request, httplib::Response& response);

// Registers the test site's paths on a server. A browser keeps idle keep-alive
// connections open, each holding one of the server's threads: give the server a
// generous thread pool (the tests use 64) so that new requests never wait behind them.
void mount_testsite(httplib::Server& server);

} // namespace censhuo::sim
