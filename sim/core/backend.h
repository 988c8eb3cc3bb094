#pragma once
// The interface every simulated back end implements, and what the simulator
// hands it.
//
// One server on 127.0.0.1 serves every back end. A request goes to the back end
// whose host label is the first label of the request's Host header:
//   vorn.localhost:PORT      -> "vorn"     (the vorn back office)
//   pdd.localhost:PORT       -> "pdd"      (Pinduoduo merchant back end)
//   douyin.localhost:PORT    -> "douyin"   (Douyin shop back end)
//   tblogin / tbseller / tbapi .localhost:PORT -> the Taobao back end (three hosts)
//   testsite.localhost:PORT  -> the browser facility's test site (plain httplib routes)
//   webhook.localhost:PORT   -> "webhook"  (the webhook receiver)
//   127.0.0.1:PORT, localhost:PORT -> "vorn" (the update check's HTTP client cannot
//                                 resolve *.localhost names; Chromium can), except
//                                 paths under /webhook/, which go to "webhook"
// Any other Host is refused, which also keeps DNS-rebinding pages out.
//
// Paths under "/__sim/" belong to the simulator itself on every host (see
// simulator.h): GET /__sim/received, POST /__sim/reset, GET/POST /__sim/switches.
//
// Writing a back end (folder sim/<name>, library target censhuo_sim_<name>):
//   1. Derive from Backend, return the host label(s), answer requests in handle().
//      handle() runs on the server's worker threads, several at once: guard your
//      own state with a mutex. SimContext is thread-safe.
//   2. Export the factory
//        namespace censhuo::sim { std::unique_ptr<Backend> make_<name>_backend(); }
//      declared in a header of your folder. sim/app (the censhuo_sim executable and
//      the library censhuo_sim_all) calls it when the target censhuo_sim_<name> exists.
//   3. Your data set is the file "<name>.json" of the data folder, read with
//      ctx.data(name); name is normally your label (the Taobao back end, spread
//      over three labels, would use "taobao"). sim/data/default/ is the default
//      set; tests may pass their own. Its optional member "switches" (an object)
//      gives the initial switches of that name, which tests may change at run
//      time through POST /__sim/switches.
//   4. Record what the system sent you with ctx.record(label, kind, json); tests
//      read it back with GET /__sim/received.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace censhuo::sim {

// Host labels of the endpoint settings the simulator serves.
inline constexpr const char* kVornLabel = "vorn";
inline constexpr const char* kPddLabel = "pdd";
inline constexpr const char* kDouyinLabel = "douyin";
inline constexpr const char* kTaobaoLoginLabel = "tblogin";
inline constexpr const char* kTaobaoSellerLabel = "tbseller";
inline constexpr const char* kTaobaoApiLabel = "tbapi";
inline constexpr const char* kTestsiteLabel = "testsite";
inline constexpr const char* kWebhookLabel = "webhook";

// What a back end gets from the simulator. All members are thread-safe.
class SimContext {
public:
    virtual ~SimContext() = default;

    // The data set of a back end: the parsed "<label>.json" of the data folder,
    // or an empty object when there is none.
    virtual nlohmann::json data(const std::string& label) const = 0;

    // Records something that arrived (a login, an upload line, ...). Entries are
    // kept in arrival order with a sequence number until a reset.
    virtual void record(const std::string& label, const std::string& kind, nlohmann::json item) = 0;

    // Switches of a back end: the data set's "switches" object, changed at run
    // time by POST /__sim/switches and restored by a reset.
    virtual nlohmann::json switches(const std::string& label) const = 0;
    // One switch, or fallback when it is not set (or set to null).
    virtual nlohmann::json switch_value(const std::string& label, const std::string& name,
                                        const nlohmann::json& fallback) const = 0;
    bool switch_on(const std::string& label, const std::string& name) const
    {
        const nlohmann::json v = switch_value(label, name, false);
        return v.is_boolean() ? v.get<bool>() : (v.is_number() ? v.get<double>() != 0 : false);
    }
    virtual void set_switch(const std::string& label, const std::string& name, nlohmann::json value) = 0;

    // "http://<label>.localhost:PORT" and "<label>.localhost:PORT".
    virtual std::string origin(const std::string& label) const = 0;
    virtual std::string host(const std::string& label) const = 0;
    virtual int port() const = 0;
};

// One simulated back end.
class Backend {
public:
    virtual ~Backend() = default;

    // The host label this back end answers (and whose data set it reads).
    virtual std::string label() const = 0;
    // Further host labels it also answers (the Taobao back end spans three hosts).
    virtual std::vector<std::string> extra_labels() const { return {}; }

    // Answers one request. `host_label` is the label the request came in on
    // (label() or one of extra_labels()). Leaving the response untouched gives 404;
    // a body set without a status gives 200; an exception gives 500 with its text.
    virtual void handle(const std::string& host_label, const httplib::Request& request,
                        httplib::Response& response, SimContext& context) = 0;

    // Called by POST /__sim/reset after recordings and switches were restored:
    // drop sessions and other run-time state.
    virtual void reset(SimContext&) {}
};

// Helpers for back ends.

// The value of a request cookie, or "" when absent.
std::string request_cookie(const httplib::Request& request, const std::string& name);
// A UTF-8 HTML page: sets the body and the content type.
void html_page(httplib::Response& response, const std::string& html, int status = 200);
// A JSON reply.
void json_reply(httplib::Response& response, const nlohmann::json& body, int status = 200);
// A redirect (302) to a path or URL.
void redirect(httplib::Response& response, const std::string& location);
// Text escaped for HTML element content and attribute values.
std::string html_escape(const std::string& text);
// A random token (hex, 128 bits) for session cookies.
std::string random_token();

} // namespace censhuo::sim
