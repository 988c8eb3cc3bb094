/*
 * Runs a loopback HTTP server that stands in for several web sites at once and picks the one to
 * answer from the Host header. Requests enter through route() or, with a body, route_with_body(),
 * and end at a control path, a registered back end or a second server that holds plain routes.
 * Data sets, switches and recorded items sit in one Context behind one mutex, which the back ends
 * get by reference. Back ends and route labels are registered first, then start() binds and starts
 * the threads, and stop() joins them before the state goes away.
 */
#include "sim/core/simulator.h"

#include "base/util/paths.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using nlohmann::json;

namespace censhuo::sim {

// ---------------------------------------------------------------- helpers

std::string request_cookie(const httplib::Request& request, const std::string& name)
{
    // A request may hold more than one Cookie line, so equal_range walks them and the first cookie
    // with the name wins. With "a=1; sid=x" and the name "sid", the second pass cuts " sid=x",
    // drops the blank after the semicolon and returns "x".
    auto range = request.headers.equal_range("Cookie");
    for (auto it = range.first; it != range.second; ++it) {
        const std::string& header = it->second;
        size_t pos = 0;
        while (pos < header.size()) {
            size_t end = header.find(';', pos);
            if (end == std::string::npos)
                end = header.size();
            std::string pair = header.substr(pos, end - pos);
            size_t first = pair.find_first_not_of(' ');
            if (first != std::string::npos)
                pair.erase(0, first);
            // Splitting at the first '=' keeps later ones in the value: "t=ab==" gives "ab==" for
            // "t". A piece without '=' is skipped.
            size_t eq = pair.find('=');
            if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size())
                return pair.substr(eq + 1);
            pos = end + 1;
        }
    }
    // A missing cookie and a cookie with an empty value both give "", so a caller cannot tell the
    // two apart.
    return "";
}

void html_page(httplib::Response& response, const std::string& html, int status)
{
    response.status = status;
    // From a cached page the browser would not see a changed switch or session, and no request
    // would arrive here.
    response.set_header("Cache-Control", "no-store");
    response.set_content(html, "text/html; charset=utf-8");
}

void json_reply(httplib::Response& response, const json& body, int status)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default one would throw on
    // such text.
    response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace),
                         "application/json; charset=utf-8");
}

void redirect(httplib::Response& response, const std::string& location)
{
    // A status set here keeps route() from turning the bodiless answer into a 404. Headers set
    // earlier, such as Set-Cookie, stay in the response.
    response.status = 302;
    response.set_header("Location", location);
    response.set_header("Cache-Control", "no-store");
}

std::string html_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the source, so the '&' of an entity just written is not escaped again. Both
    // quote characters are covered, which lets the result stand inside a quoted attribute too.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string random_token()
{
    static std::mutex mutex;
    static std::random_device device;
    // The standard does not promise that one std::random_device can be used from two threads at
    // once, and server threads may call this together.
    std::lock_guard lock(mutex);
    std::ostringstream out;
    // Four draws of eight hex digits give a token of 32 characters. The width falls back to 0
    // after each number, so it is set again in the loop; the zero fill turns a small draw such as
    // 0x1f into 0000001f.
    for (int i = 0; i < 4; ++i) {
        out << std::hex;
        out.width(8);
        out.fill('0');
        out << static_cast<uint32_t>(device());
    }
    return out.str();
}

fs::path default_data_folder()
{
    const fs::path exe = executable_dir();
    // The first folder that exists wins. The error_code overloads keep a missing path from
    // throwing, and weakly_canonical folds the ".." of the second candidate.
    for (const fs::path& candidate : {exe / "sim_data" / "default", exe / ".." / "bin" / "sim_data" / "default"}) {
        std::error_code ec;
        if (fs::is_directory(candidate, ec))
            return fs::weakly_canonical(candidate, ec);
    }
    return {};
}

std::map<std::string, json> load_data_folder(const fs::path& folder)
{
    std::map<std::string, json> sets;
    std::error_code ec;
    // An existing folder without data sets gives an empty map, while a missing one throws. The
    // constructor therefore tests for an empty path before it calls.
    if (!fs::is_directory(folder, ec))
        throw std::runtime_error("data folder not found: " + path_text(folder));
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Subfolders are not entered, and the extension is compared exactly, so "a.JSON" is passed
        // over.
        if (!entry.is_regular_file() || entry.path().extension() != ".json")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // With exceptions off a syntax error yields a discarded value, so bad syntax and a
        // top-level array end in the same message with the file's path.
        json parsed = json::parse(in, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object())
            throw std::runtime_error("data set is not a JSON object: " + path_text(entry.path()));
        sets[path_text(entry.path().stem())] = std::move(parsed);
    }
    return sets;
}

std::vector<std::pair<std::string, std::string>> endpoint_settings(int port)
{
    const std::string p = std::to_string(port);
    auto origin = [&](const char* label) { return std::string("http://") + label + ".localhost:" + p; };
    return {
        {"CENSHUO_SERVICE_ORIGIN", origin(kVornLabel)},
        {"CENSHUO_SERVICE_DOMAIN", std::string(kVornLabel) + ".localhost"},
        // The update check uses a plain HTTP client, which does not resolve *.localhost.
        {"CENSHUO_UPDATE_ORIGIN", "http://127.0.0.1:" + p},
        {"CENSHUO_PDD_ORIGIN", origin(kPddLabel)},
        {"CENSHUO_DOUYIN_ORIGIN", origin(kDouyinLabel)},
        {"CENSHUO_TAOBAO_LOGIN_ORIGIN", origin(kTaobaoLoginLabel)},
        {"CENSHUO_TAOBAO_SELLER_ORIGIN", origin(kTaobaoSellerLabel)},
        {"CENSHUO_TAOBAO_API_HOST", std::string(kTaobaoApiLabel) + ".localhost:" + p},
    };
}

std::string host_label(const std::string& host_header)
{
    // Example: "Shop.Vorn.localhost:8080" loses ":8080", is lowered to "shop.vorn.localhost",
    // loses the suffix and gives its first label, "shop".
    std::string host = host_header;
    // Drop the port (no IPv6 literals: the server listens on 127.0.0.1 only).
    if (size_t colon = host.rfind(':'); colon != std::string::npos)
        host.erase(colon);
    // Host names ignore letter case. The cast to unsigned char is needed because tolower() is
    // undefined for negative values.
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "127.0.0.1" || host == "localhost")
        return kVornLabel;
    const std::string suffix = ".localhost";
    // The size test comes first because the offset passed to compare() would wrap around for a
    // host shorter than the suffix. It also turns away a bare ".localhost", which has no label.
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
        return "";
    std::string name = host.substr(0, host.size() - suffix.size());
    std::string label = name.substr(0, name.find('.'));
    return label;
}

// ---------------------------------------------------------------- context

namespace {

// Server threads call the SimContext side while a test or a control request may use the other.
// Getters return copies, so no reference into the maps outlives the lock.
class Context final : public SimContext {
public:
    nlohmann::json data(const std::string& label) const override
    {
        std::lock_guard lock(mutex_);
        auto it = data_.find(label);
        return it == data_.end() ? json::object() : it->second;
    }

    void record(const std::string& label, const std::string& kind, json item) override
    {
        // The number is taken under the same lock as the append, so items lie in received_ in
        // rising seq order.
        std::lock_guard lock(mutex_);
        received_.push_back({++seq_, label, kind, std::move(item)});
    }

    json switches(const std::string& label) const override
    {
        std::lock_guard lock(mutex_);
        auto it = switches_.find(label);
        return it == switches_.end() ? json::object() : it->second;
    }

    json switch_value(const std::string& label, const std::string& name, const json& fallback) const override
    {
        std::lock_guard lock(mutex_);
        auto it = switches_.find(label);
        if (it == switches_.end())
            return fallback;
        // An unknown label, an absent name and a stored null lead to the caller's fallback alike.
        auto v = it->second.find(name);
        if (v == it->second.end() || v->is_null())
            return fallback;
        return *v;
    }

    void set_switch(const std::string& label, const std::string& name, json value) override
    {
        std::lock_guard lock(mutex_);
        // operator[] creates a null entry for a label not seen before. It has to become an object
        // first, because erasing by name from a null value throws.
        json& set = switches_[label];
        if (!set.is_object())
            set = json::object();
        // Removing a switch does not bring back the data set's value: the next read gets the
        // caller's fallback, until reset() restores the set.
        if (value.is_null())
            set.erase(name);
        else
            set[name] = std::move(value);
    }

    std::string origin(const std::string& label) const override { return "http://" + host(label); }
    std::string host(const std::string& label) const override
    {
        return label + ".localhost:" + std::to_string(port_.load());
    }
    int port() const override { return port_.load(); }

    // The simulator's side.
    void set_port(int port) { port_ = port; }
    // Replaces the data sets and derives the switches anew under one lock, so no reader finds new
    // data with old switches. Recorded items stay.
    void load(std::map<std::string, json> sets)
    {
        std::lock_guard lock(mutex_);
        data_ = std::move(sets);
        restore_locked();
    }
    // seq_ runs on: after three items and a reset the next one is number 4, so numbers from before
    // and after a reset do not collide.
    void reset()
    {
        std::lock_guard lock(mutex_);
        received_.clear();
        restore_locked();
    }
    json all_switches() const
    {
        std::lock_guard lock(mutex_);
        json out = json::object();
        for (const auto& [label, set] : switches_)
            out[label] = set;
        return out;
    }
    json received(const std::string& label, const std::string& kind) const
    {
        std::lock_guard lock(mutex_);
        json out = json::array();
        for (const auto& r : received_) {
            // An empty label or kind matches everything. The label is not part of the output, so
            // pass one when the source matters.
            if ((label.empty() || r.label == label) && (kind.empty() || r.kind == kind))
                out.push_back({{"seq", r.seq}, {"kind", r.kind}, {"item", r.item}});
        }
        return out;
    }
    json received_by_backend() const
    {
        std::lock_guard lock(mutex_);
        json out = json::object();
        for (const auto& r : received_) {
            if (!out.contains(r.label))
                out[r.label] = json::array();
            out[r.label].push_back({{"seq", r.seq}, {"kind", r.kind}, {"item", r.item}});
        }
        return out;
    }

private:
    // Call with mutex_ held; std::mutex is not recursive, so it must not be locked here again.
    // Clearing first drops labels that exist just because set_switch() created them. A data set
    // without a "switches" object gets an empty one.
    void restore_locked()
    {
        switches_.clear();
        for (const auto& [label, set] : data_) {
            auto it = set.find("switches");
            switches_[label] = (it != set.end() && it->is_object()) ? *it : json::object();
        }
    }

    struct Received {
        long long seq;
        std::string label;
        std::string kind;
        json item;
    };

    mutable std::mutex mutex_;
    std::map<std::string, json> data_;
    std::map<std::string, json> switches_;
    std::vector<Received> received_;
    long long seq_ = 0;
    // Atomic because start() writes it while origin() and host() read it without the mutex. It is
    // 0 until a port is bound.
    std::atomic<int> port_{0};
};

} // namespace

// ---------------------------------------------------------------- simulator

class Simulator::Impl {
public:
    SimOptions options;
    Context context;
    httplib::Server server;
    std::vector<std::unique_ptr<Backend>> backends;
    // Plain pointers to the objects in backends. They stay valid when that vector grows, since the
    // objects themselves do not move. A back end with extra labels appears once per label.
    std::map<std::string, Backend*> by_label;
    std::set<std::string> route_labels;
    std::thread thread;
    std::atomic<bool> started{false};
    httplib::Server route_server;
    std::thread route_thread;
    // Stays 0 when no route label was allowed, which start() and stop() take as having no second
    // server.
    int route_port = 0;

    // Settles the precedence: unknown host, control path, back end, plain routes, 404. A back end
    // thus never sees a path under /__sim/, and it wins over a route label of the same name.
    void route(const httplib::Request& request, httplib::Response& response)
    {
        std::string label = host_label(request.get_header_value("Host"));
        // Plain HTTP clients (a webhook sender) cannot resolve *.localhost: the
        // receiver also answers under /webhook/ on the loopback address.
        if (label == kVornLabel && request.path.rfind("/webhook/", 0) == 0 && by_label.count(kWebhookLabel))
            label = kWebhookLabel;
        if (label.empty()) {
            html_page(response, "<h1>421 unknown host</h1>", 421);
            return;
        }
        if (request.path.rfind("/__sim/", 0) == 0) {
            control(request, response);
            return;
        }
        auto it = by_label.find(label);
        if (it != by_label.end()) {
            try {
                it->second->handle(label, request, response, context);
            } catch (const std::exception& e) {
                // A fresh response throws away the headers and body the back end had set before it
                // threw.
                response = httplib::Response();
                html_page(response, "<h1>500</h1><p>" + html_escape(e.what()) + "</p>", 500);
            }
            // -1 is the library's mark for a status nobody set. A back end can therefore return
            // without touching the response to say that it has no such path, and the empty body
            // becomes a 404 page below.
            if (response.status == -1)
                response.status = response.body.empty() ? 404 : 200;
            if (response.status == 404 && response.body.empty())
                html_page(response, "<h1>404 Not Found</h1>", 404);
            return;
        }
        if (route_labels.count(label)) {
            forward(request, response);
            return;
        }
        html_page(response, "<h1>404 no such back end</h1>", 404);
    }

    // Requests with a body. cpp-httplib reading a body itself refuses a form over
    // 8 KiB with 413, far below what a real back office takes (a batch import of a
    // few thousand lines is several hundred KiB), so the body is read here, up to
    // kMaxBodyBytes, and form fields are parsed as the library would.
    void route_with_body(const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader)
    {
        // A request with neither a length nor chunks has no body (`curl -X POST`):
        // the library would read one until the client closes, which it never does
        // while it waits for the answer.
        if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
            route(request, response);
            return;
        }
        httplib::Request full = request;
        // The whole body is read even past the limit (and the rest dropped), so
        // that the connection stays usable for the next request.
        std::size_t received = 0;
        // Counts on past the limit but stores nothing more once the sum is over it: a body of
        // exactly 8 MiB passes, one byte more is refused below. Returning true keeps the reader
        // going.
        auto take = [&received](std::string& into, const char* data, size_t n) {
            received += n;
            if (received <= kMaxBodyBytes)
                into.append(data, n);
            return true;
        };
        bool read = false;
        if (request.is_multipart_form_data()) {
            std::vector<httplib::MultipartFormData> parts;
            read = reader(
                [&](const httplib::MultipartFormData& part) {
                    // A part begins here and its data arrives next, so parts.back() below is the
                    // part being filled. The limit counts the contents of the parts together.
                    parts.push_back(part);
                    return true;
                },
                [&](const char* data, size_t n) { return take(parts.back().content, data, n); });
            for (auto& part : parts)
                full.files.emplace(part.name, std::move(part));
        } else {
            read = reader([&](const char* data, size_t n) { return take(full.body, data, n); });
        }
        if (!read) {
            html_page(response, "<h1>400 Bad Request</h1>", 400);
            return;
        }
        if (received > kMaxBodyBytes) {
            html_page(response, "<html><head><title>413 Request Entity Too Large</title></head><body>"
                                "<h1>413 Request Entity Too Large</h1></body></html>",
                      413);
            return;
        }
        // A prefix test, so a trailing "; charset=utf-8" does not matter. The copied params
        // already hold the query string's values, and the form fields join them.
        if (request.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
            httplib::detail::parse_query_text(full.body, full.params);
        route(full, response);
    }

    // Hosts served by plain routes (the test site) live on a second server on
    // another loopback port; requests are passed through unchanged, Host included,
    // because cpp-httplib gives a pre-routing hook no request body.
    void forward(const httplib::Request& request, httplib::Response& response)
    {
        httplib::Client client("127.0.0.1", route_port);
        client.set_keep_alive(false);
        client.set_follow_location(false);
        client.set_read_timeout(60, 0);
        httplib::Request out;
        out.method = request.method;
        // target still carries the query string, which path has lost.
        out.path = request.target;
        out.body = request.body;
        for (const auto& [name, value] : request.headers) {
            // These belong to the first connection or were added by the library itself. The body
            // has been read in full by now, so a chunked Transfer-Encoding would no longer
            // describe it.
            if (name == "Content-Length" || name == "Connection" || name == "Accept-Encoding" ||
                name == "Transfer-Encoding" || name == "REMOTE_ADDR" || name == "REMOTE_PORT" ||
                name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            out.headers.emplace(name, value);
        }
        httplib::Response in;
        httplib::Error error = httplib::Error::Success;
        // send() fails when no complete answer comes back, for instance after 60 silent seconds.
        // An error status from the routes is a success here and passes through.
        if (!client.send(out, in, error)) {
            html_page(response, "<h1>502</h1><p>" + html_escape(httplib::to_string(error)) + "</p>", 502);
            return;
        }
        response.status = in.status;
        for (const auto& [name, value] : in.headers) {
            if (name == "Content-Length" || name == "Transfer-Encoding" || name == "Connection" ||
                name == "Keep-Alive" || name == "Content-Type")
                continue;
            // emplace keeps repeated headers, such as two Set-Cookie lines, as separate entries.
            response.headers.emplace(name, value);
        }
        response.set_content(in.body, in.get_header_value("Content-Type"));
    }

    void control(const httplib::Request& request, httplib::Response& response)
    {
        const std::string& path = request.path;
        if (path == "/__sim/received" && request.method == "GET") {
            std::string backend = request.get_param_value("backend");
            std::string kind = request.get_param_value("kind");
            if (backend.empty() && kind.empty())
                json_reply(response, context.received_by_backend());
            else
                json_reply(response, context.received(backend, kind));
        } else if (path == "/__sim/reset" && request.method == "POST") {
            reset();
            json_reply(response, {{"ok", true}});
        } else if (path == "/__sim/switches" && request.method == "GET") {
            json_reply(response, context.all_switches());
        } else if (path == "/__sim/switches" && request.method == "POST") {
            json body = json::parse(request.body, nullptr, false);
            // The tests run left to right, so a key is known to exist before its type is read. A
            // refused request changes no switch.
            if (body.is_discarded() || !body.is_object() || !body.contains("backend") ||
                !body["backend"].is_string() || !body.contains("switches") || !body["switches"].is_object()) {
                json_reply(response, {{"error", "expected {\"backend\": text, \"switches\": object}"}}, 400);
                return;
            }
            const std::string backend = body["backend"];
            // A back end name that is not registered is accepted too and gets a switch set of its
            // own.
            for (const auto& [name, value] : body["switches"].items())
                context.set_switch(backend, name, value);
            json_reply(response, context.switches(backend));
        } else {
            json_reply(response, {{"error", "unknown control path"}}, 404);
        }
    }

    void reset()
    {
        // Context first, so that a back end's reset() already finds the restored switches.
        context.reset();
        for (auto& backend : backends)
            backend->reset(context);
    }
};

Simulator::Simulator(SimOptions options) : impl_(std::make_unique<Impl>())
{
    impl_->options = std::move(options);
    std::map<std::string, json> sets;
    // An option holding an empty path is still a given value, so value_or() does not swap in the
    // default and the folder is skipped.
    const fs::path folder = impl_->options.data_folder.value_or(default_data_folder());
    if (!folder.empty())
        sets = load_data_folder(folder);
    // Runs after the folder is loaded: a set given here takes the place of the file's whole set,
    // and nothing is merged.
    for (auto& [label, set] : impl_->options.data)
        sets[label] = set;
    impl_->context.load(std::move(sets));
    // Without SO_REUSEPORT (cpp-httplib sets it by default): a second simulator
    // on a taken port must fail instead of sharing the port.
    auto exclusive = [](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
    };
    impl_->server.set_socket_options(exclusive);
    // Each keep-alive connection holds a worker thread; Chromium keeps up to six
    // per host and a run spans several hosts, so the library's default of eight
    // workers would leave requests waiting for an idle connection to time out.
    impl_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    impl_->server.set_keep_alive_timeout(2);
    impl_->route_server.set_socket_options(exclusive);
    // The handlers hold a bare pointer to Impl. It stays valid because the destructor calls
    // stop(), which joins the server threads, before Impl is freed.
    auto handler = [impl = impl_.get()](const httplib::Request& rq, httplib::Response& rs) { impl->route(rq, rs); };
    const std::string any = "/.*";
    auto with_body = [impl = impl_.get()](const httplib::Request& rq, httplib::Response& rs,
                                          const httplib::ContentReader& reader) {
        impl->route_with_body(rq, rs, reader);
    };
    impl_->server.Get(any, handler);
    impl_->server.Post(any, with_body);
    impl_->server.Put(any, with_body);
    impl_->server.Patch(any, with_body);
    impl_->server.Delete(any, with_body);
    impl_->server.Options(any, handler);
}

Simulator::~Simulator()
{
    stop();
}

void Simulator::add_backend(std::unique_ptr<Backend> backend)
{
    if (impl_->started)
        throw std::logic_error("add_backend after start");
    std::vector<std::string> labels = backend->extra_labels();
    labels.insert(labels.begin(), backend->label());
    // Checks the labels first and registers afterwards, so a clash leaves the maps as they were.
    // Server threads read them without a lock, hence the refusal after start().
    for (const auto& label : labels) {
        if (impl_->by_label.count(label))
            throw std::logic_error("host label taken twice: " + label);
    }
    for (const auto& label : labels)
        impl_->by_label[label] = backend.get();
    impl_->backends.push_back(std::move(backend));
}

httplib::Server& Simulator::route_server()
{
    return impl_->route_server;
}

void Simulator::allow_route_label(const std::string& label)
{
    impl_->route_labels.insert(label);
}

void Simulator::start()
{
    if (impl_->started)
        return;
    int port = impl_->options.port;
    bool bound = false;
    // Port 0 leaves the choice to the system, and the chosen number comes back; a failure gives a
    // value that is not positive.
    if (port == 0) {
        port = impl_->server.bind_to_any_port("127.0.0.1");
        bound = port > 0;
    } else {
        bound = impl_->server.bind_to_port("127.0.0.1", port);
    }
    if (!bound)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(impl_->options.port));
    if (!impl_->route_labels.empty()) {
        impl_->route_port = impl_->route_server.bind_to_any_port("127.0.0.1");
        if (impl_->route_port <= 0)
            throw std::runtime_error("cannot listen on a second loopback port");
        impl_->route_thread = std::thread([impl = impl_.get()] { impl->route_server.listen_after_bind(); });
    }
    // The port numbers are set before the main server's thread begins, as its requests read them
    // for origins and forwarding.
    impl_->context.set_port(port);
    impl_->started = true;
    impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
    // stop() is a no-op on a server that is not yet running: wait until it is.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for at most ten seconds and then returns without an error; running() tells whether the
    // server came up.
    while ((!impl_->server.is_running() || (impl_->route_port > 0 && !impl_->route_server.is_running())) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Simulator::stop()
{
    if (!impl_->started)
        return;
    // The main server ends and is joined first, so no forward() is still waiting on the second one
    // when that stops.
    impl_->server.stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
    if (impl_->route_port > 0) {
        impl_->route_server.stop();
        if (impl_->route_thread.joinable())
            impl_->route_thread.join();
    }
    impl_->started = false;
}

bool Simulator::running() const
{
    return impl_->started && impl_->server.is_running();
}

int Simulator::port() const
{
    return impl_->context.port();
}

// Before start() the port is 0 even when the options name one, so ask for an origin after it.
std::string Simulator::origin(const std::string& label) const
{
    return impl_->context.origin(label);
}

SimContext& Simulator::context()
{
    return impl_->context;
}

json Simulator::received(const std::string& label, const std::string& kind) const
{
    return impl_->context.received(label, kind);
}

void Simulator::reset()
{
    impl_->reset();
}

} // namespace censhuo::sim
