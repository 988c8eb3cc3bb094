// BrowserPage over the DevTools protocol: the top layer of the facility.
#include "base/browser/browser_page.h"
#include "base/browser/detail/connection.h"
#include "base/browser/errors.h"
#include "base/browser/detail/launcher.h"
#include "base/browser/detail/lookup.h"
#include "base/browser/detail/network_listener.h"
#include "base/browser/detail/page_detail.h"
#include "base/browser/detail/session.h"
#include "base/browser/process_tie.h"
#include "base/util/qt_application.h"
#include "base/platform/process.h"

#include "base/util/console.h"
#include "base/util/pause.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace censhuo {

using json = nlohmann::json;

namespace {

// Page-load time-out of get() and reload(), in real seconds.
constexpr double kLoadTimeout = 30.0;
// How long a launched browser may take to open its debugging port.
constexpr double kStartTimeout = 30.0;

class ChromiumPage;

// This process's hold on a profile folder: a lock file in the folder naming our
// process. Chromium runs one browser per profile folder, and a launch on a folder
// whose browser runs takes that browser over; the hold tells a browser still
// driven by a running process (never taken over by another) from one that a
// process which has ended left behind (free to take over). Within this process
// the handles on one folder share one hold; it goes with the last of them, or
// when the browser is quit. A process that dies leaves the file behind, naming
// a process that no longer runs, which the next claim sees.
class ProfileHold {
public:
    explicit ProfileHold(const QString& lock_file) : lock_(lock_file) { lock_.setStaleLockTime(0); }
    ~ProfileHold() { lock_.unlock(); }
    QLockFile& lock() { return lock_; }

private:
    QLockFile lock_;
};

std::mutex& holds_mutex()
{
    static std::mutex m;
    return m;
}
std::map<std::string, std::weak_ptr<ProfileHold>>& holds()
{
    static std::map<std::string, std::weak_ptr<ProfileHold>> h;
    return h;
}

// Claims the folder for this process; throws ProfileInUseError when another
// running process holds it.
std::shared_ptr<ProfileHold> hold_profile(const std::string& profile_dir)
{
    QString folder = QFileInfo(QString::fromStdString(profile_dir)).absoluteFilePath();
    if (QString canonical = QFileInfo(folder).canonicalFilePath(); !canonical.isEmpty())
        folder = canonical;
    const std::string key = folder.toStdString();
    std::lock_guard lock(holds_mutex());
    if (auto it = holds().find(key); it != holds().end())
        if (auto held = it->second.lock())
            return held;
    auto hold = std::make_shared<ProfileHold>(QDir(folder).filePath(QStringLiteral("censhuo_owner.lock")));
    bool held = hold->lock().tryLock(0);
    qint64 pid = 0;
    QString host, app;
    if (!held && hold->lock().getLockInfo(&pid, &host, &app) && pid == QCoreApplication::applicationPid()) {
        // Our own number, yet no hold of ours: left by an ended process whose number we got.
        hold->lock().removeStaleLockFile();
        held = hold->lock().tryLock(0);
    }
    if (!held) {
        if (hold->lock().error() == QLockFile::LockFailedError && hold->lock().getLockInfo(&pid, &host, &app))
            throw ProfileInUseError(profile_dir, pid);
        throw BrowserError("无法锁定浏览器配置文件夹: " + profile_dir);
    }
    holds()[key] = hold;
    return hold;
}

// What the tabs of one browser share in this process.
struct BrowserHandle {
    std::shared_ptr<cdp::Connection> connection;
    std::string address;          // host:port
    std::optional<long long> pid; // when this process started it
    std::string profile_dir;
    bool profile_is_temporary = false;
    std::shared_ptr<ProfileHold> hold; // while this process drives the browser of a lasting folder
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<ChromiumPage>> pages; // by target id

    std::shared_ptr<ChromiumPage> page_for(const std::shared_ptr<BrowserHandle>& self, const std::string& target_id);
    std::string latest_page_target();
    void forget(const std::string& target_id)
    {
        std::lock_guard lock(mutex);
        pages.erase(target_id);
    }
};

class ChromiumFrame : public Frame {
public:
    ChromiumFrame(std::shared_ptr<BrowserSession> page, std::string frame_id)
        : page_(std::move(page)), frame_id_(std::move(frame_id))
    {
    }

    Element find(const Locator& locator, std::optional<double> timeout) override
    {
        double seconds = scaled(timeout.value_or(BrowserPage::default_timeout()));
        std::shared_ptr<BrowserSession> used;
        auto found = lookup::poll(*page_, seconds, [&]() -> std::optional<std::string> {
            // A frame of another site runs in its own process and has its own session.
            if (auto child = page_->frame_session(frame_id_)) {
                used = child;
                return lookup::find_once(*child, locator);
            }
            std::lock_guard lock(mutex_);
            if (!context_) {
                try {
                    json r = page_->call("Page.createIsolatedWorld",
                                         {{"frameId", frame_id_}, {"worldName", "censhuo"}});
                    context_ = r.value("executionContextId", 0);
                } catch (const ContextLostError&) {
                    return std::nullopt; // the frame is not there (yet)
                }
            }
            bool lost = false;
            used = page_;
            auto id = lookup::find_once(*page_, locator, {}, context_, &lost);
            if (lost)
                context_.reset();
            return id;
        });
        if (!found)
            return {};
        return lookup::dom_element(used, *found);
    }

private:
    std::shared_ptr<BrowserSession> page_;
    std::string frame_id_;
    std::mutex mutex_;
    std::optional<int> context_; // isolated world inside the frame
};

class ChromiumPage : public BrowserPage, public std::enable_shared_from_this<ChromiumPage> {
public:
    ChromiumPage(std::shared_ptr<BrowserHandle> browser, std::shared_ptr<BrowserSession> session)
        : browser_(std::move(browser)), session_(std::move(session)), listener_(session_)
    {
    }

    std::string debugging_address() const override { return browser_->address; }
    std::optional<long long> process_id() const override { return browser_->pid; }
    std::string profile_dir() const override { return browser_->profile_dir; }

    void get(const std::string& url) override
    {
        session_->check();
        auto before = session_->loads_seen();
        json r;
        try {
            r = session_->call("Page.navigate", {{"url", url}}, kLoadTimeout);
        } catch (const ProtocolError& e) {
            // An address the browser cannot navigate to at all (no scheme, say).
            throw NavigationError(url, e.what());
        }
        const std::string error = r.value("errorText", std::string());
        if (!r.contains("loaderId")) {
            if (!error.empty() && error != "net::ERR_ABORTED")
                throw NavigationError(url, error); // refused before anything loaded
            return; // same document: nothing loads
        }
        if (error.empty()) {
            settle(before, kLoadTimeout);
            return;
        }
        // The tab shows the browser's error page; let it load, so the tab is at
        // rest when the caller hears of the failure.
        settle(before, 5.0);
        // An aborted navigation was replaced by another one (a script sent the
        // page on) or gave no document (a download, 204): the tab is usable.
        if (error == "net::ERR_ABORTED") {
            error_line("打开网址失败: " + url + " (" + error + ")");
            return;
        }
        throw NavigationError(url, error);
    }

    void reload() override
    {
        session_->check();
        auto before = session_->loads_seen();
        session_->call("Page.reload", json::object(), kLoadTimeout);
        settle(before, kLoadTimeout);
    }

    std::string url() override
    {
        // The browser's target list keeps naming the last address of a tab whose
        // page crashed: the tab's own state decides first, and again after the
        // read, in case the crash came while it was under way.
        session_->check();
        json r = session_->connection()->call("Target.getTargetInfo", {{"targetId", session_->target_id()}});
        session_->check();
        return r["targetInfo"].value("url", std::string());
    }

    std::string html() override
    {
        session_->check();
        json v = lookup::evaluate(*session_, "document.documentElement ? document.documentElement.outerHTML : ''");
        return v.is_string() ? v.get<std::string>() : std::string();
    }

    Element find(const Locator& locator, std::optional<double> timeout) override
    {
        double seconds = scaled(timeout.value_or(default_timeout()));
        auto found = lookup::poll(*session_, seconds, [&] { return lookup::find_once(*session_, locator); });
        if (!found)
            return {};
        return lookup::dom_element(session_, *found);
    }

    std::shared_ptr<Frame> frame(const std::string& selector, std::optional<double> timeout) override
    {
        Element owner = find(css(selector), timeout);
        if (!owner)
            return nullptr;
        json node = session_->call("DOM.describeNode", {{"objectId", lookup::object_id_of(owner)}}).value("node", json::object());
        std::string frame_id = node.value("frameId", std::string());
        if (frame_id.empty())
            return nullptr; // not a frame element
        return std::make_shared<ChromiumFrame>(session_, frame_id);
    }

    void listen_start(const std::string& url_contains) override { listener_.start(url_contains); }
    void listen_clear() override { listener_.clear(); }
    void listen_stop() override { listener_.stop(); }
    std::optional<NetworkItem> listen_wait(double timeout) override { return listener_.wait(scaled(timeout)); }
    void listen_steps(double gap, const std::function<bool(const NetworkItem&)>& on_item) override
    {
        listener_.steps(scaled(gap), on_item);
    }

    void scroll_to_bottom() override
    {
        session_->check();
        lookup::evaluate(*session_, "window.scrollTo(0, Math.max(document.documentElement.scrollHeight, "
                                    "document.body ? document.body.scrollHeight : 0)); true");
    }

    void wait(double seconds) override { pause(seconds); }

    json run_js(const std::string& script) override
    {
        session_->check();
        return lookup::evaluate(*session_, script);
    }

    json run_cdp(const std::string& method, const json& params) override
    {
        return session_->call(method, params);
    }

    bool wait_loaded(std::optional<double> timeout) override
    {
        double seconds = scaled(timeout.value_or(kLoadTimeout));
        auto done = lookup::poll(*session_, seconds, [&]() -> std::optional<std::string> {
            try {
                json v = lookup::evaluate(*session_, "document.readyState");
                if (v == "complete")
                    return std::string("complete");
            } catch (const ContextLostError&) {
                // between two documents: ask the next one
            }
            return std::nullopt;
        });
        return done.has_value();
    }

    std::shared_ptr<BrowserPage> new_tab(const std::string& url) override
    {
        json params{{"url", "about:blank"}};
        if (!context_id_.empty())
            params["browserContextId"] = context_id_;
        json r = browser_->connection->call("Target.createTarget", params);
        auto page = browser_->page_for(browser_, r.value("targetId", std::string()));
        page->context_id_ = context_id_;
        open_or_close(page, url);
        return page;
    }

    std::shared_ptr<BrowserPage> new_isolated_tab(const std::string& url) override
    {
        json c = browser_->connection->call("Target.createBrowserContext", json::object());
        const std::string context = c.value("browserContextId", std::string());
        std::shared_ptr<ChromiumPage> page;
        try {
            json r = browser_->connection->call("Target.createTarget",
                                                {{"url", "about:blank"}, {"browserContextId", context}});
            page = browser_->page_for(browser_, r.value("targetId", std::string()));
        } catch (const BrowserError&) {
            dispose_context(context);
            throw;
        }
        page->context_id_ = context;
        page->owns_context_ = true;
        open_or_close(page, url);
        return page;
    }

    // Navigates a new tab; when that fails, nobody would hold the tab: it goes
    // with the failure.
    static void open_or_close(const std::shared_ptr<ChromiumPage>& page, const std::string& url)
    {
        if (!url.empty()) {
            try {
                page->get(url);
            } catch (const NavigationError&) {
                // Nobody would hold the tab: it goes with the failure.
                try {
                    page->close();
                } catch (const BrowserError&) {
                }
                throw;
            }
        }
    }

    std::shared_ptr<BrowserPage> latest_tab() override
    {
        return browser_->page_for(browser_, browser_->latest_page_target());
    }

    void close() override
    {
        if (owns_context_)
            dispose_context(context_id_); // closes its tabs with it
        else
            browser_->connection->call("Target.closeTarget", {{"targetId", session_->target_id()}});
        browser_->forget(session_->target_id());
    }

    void quit() override
    {
        auto& conn = browser_->connection;
        if (!conn->closed()) {
            try {
                conn->call("Browser.close", json::object(), {}, 5);
            } catch (const BrowserError&) {
                // The browser often drops the connection before it answers.
            }
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!conn->closed() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (browser_->pid) {
            while (launcher::process_running(*browser_->pid) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (launcher::process_running(*browser_->pid))
                launcher::kill_process(*browser_->pid);
        }
        conn->close("浏览器已退出");
        browser_->hold.reset();
        if (browser_->profile_is_temporary && !browser_->profile_dir.empty())
            QDir(QString::fromStdString(browser_->profile_dir)).removeRecursively();
    }

    bool alive() override
    {
        try {
            browser_->connection->call("Browser.getVersion", json::object(), {}, 3);
            return true;
        } catch (const BrowserError&) {
            return false;
        }
    }

private:
    void dispose_context(const std::string& context)
    {
        browser_->connection->call("Target.disposeBrowserContext", {{"browserContextId", context}});
    }

    void settle(std::uint64_t before, double timeout)
    {
        if (!session_->wait_load(before, timeout)) {
            try {
                session_->call("Page.stopLoading", json::object(), 5);
            } catch (const BrowserError&) {
            }
        }
    }

    std::shared_ptr<BrowserHandle> browser_;
    std::shared_ptr<BrowserSession> session_;
    NetworkListener listener_;
    std::string context_id_;    // the browser context of an isolated tab and the tabs it opened
    bool owns_context_ = false; // the isolated tab itself: its close disposes of the context
};

std::shared_ptr<ChromiumPage> BrowserHandle::page_for(const std::shared_ptr<BrowserHandle>& self,
                                                      const std::string& target_id)
{
    {
        std::lock_guard lock(mutex);
        if (auto it = pages.find(target_id); it != pages.end())
            if (auto page = it->second.lock())
                return page;
    }
    auto session = BrowserSession::attach_tab(connection, target_id);
    auto page = std::make_shared<ChromiumPage>(self, session);
    std::lock_guard lock(mutex);
    if (auto it = pages.find(target_id); it != pages.end())
        if (auto existing = it->second.lock())
            return existing;
    pages[target_id] = page;
    return page;
}

std::string BrowserHandle::latest_page_target()
{
    // The browser lists its tabs most recently used first.
    if (auto body = launcher::http_get(address, "/json/list", 5)) {
        json list = json::parse(*body, nullptr, false);
        if (list.is_array())
            for (const auto& t : list)
                if (t.value("type", std::string()) == "page" &&
                    t.value("url", std::string()).rfind("devtools://", 0) != 0)
                    return t.value("id", std::string());
    }
    json targets = connection->call("Target.getTargets").value("targetInfos", json::array());
    for (auto it = targets.rbegin(); it != targets.rend(); ++it)
        if (it->value("type", std::string()) == "page")
            return it->value("targetId", std::string());
    json r = connection->call("Target.createTarget", {{"url", "about:blank"}});
    return r.value("targetId", std::string());
}

std::shared_ptr<BrowserHandle> connect_browser(const std::string& address, const std::string& ws_url)
{
    auto handle = std::make_shared<BrowserHandle>();
    handle->address = address;
    handle->connection = std::make_shared<cdp::Connection>(cdp::make_websocket_transport(ws_url, 10));
    handle->connection->start();
    // Target events tell the connection which tabs crash or go away.
    handle->connection->call("Target.setDiscoverTargets", {{"discover", true}});
    return handle;
}

std::shared_ptr<BrowserPage> latest_of(const std::shared_ptr<BrowserHandle>& handle)
{
    return handle->page_for(handle, handle->latest_page_target());
}

// A browser already answering on the profile's DevToolsActivePort, if any.
std::shared_ptr<BrowserHandle> running_on_profile(const std::string& profile_dir)
{
    auto active = launcher::read_active_port(profile_dir);
    if (!active)
        return nullptr;
    std::string address = "127.0.0.1:" + std::to_string(active->first);
    if (!launcher::http_get(address, "/json/version", 2))
        return nullptr;
    try {
        auto handle = connect_browser(address, "ws://" + address + active->second);
        handle->profile_dir = profile_dir;
        return handle;
    } catch (const BrowserError&) {
        return nullptr;
    }
}

} // namespace

std::shared_ptr<BrowserPage> detail::page_on_connection(std::shared_ptr<cdp::Connection> connection,
                                                        const std::string& target_id)
{
    auto handle = std::make_shared<BrowserHandle>();
    handle->connection = std::move(connection);
    return handle->page_for(handle, target_id);
}

namespace {
thread_local bool t_browsers_end_with_process = false;
} // namespace

BrowsersEndWithProcess::BrowsersEndWithProcess() : previous_(t_browsers_end_with_process)
{
    t_browsers_end_with_process = true;
}

BrowsersEndWithProcess::~BrowsersEndWithProcess() { t_browsers_end_with_process = previous_; }

bool BrowsersEndWithProcess::active() { return t_browsers_end_with_process; }

double BrowserPage::default_timeout() { return 10.0; }

std::shared_ptr<BrowserPage> BrowserPage::launch(const LaunchOptions& options)
{
    ensure_qt_application();
    launcher::Plan plan = launcher::plan(options, platform::running_as_root());

    // A lasting folder is claimed first: its browser may belong to another running process.
    std::shared_ptr<ProfileHold> hold;
    if (!plan.profile_is_temporary)
        hold = hold_profile(plan.profile_dir);

    // Chromium runs one browser per profile: a browser already running on it is taken over.
    if (auto handle = running_on_profile(plan.profile_dir)) {
        handle->hold = hold;
        return latest_of(handle);
    }

    QString port_file = QDir(QString::fromStdString(plan.profile_dir)).filePath(QStringLiteral("DevToolsActivePort"));
    QFile::remove(port_file); // stale, from a browser that is gone
    long long pid =
        BrowsersEndWithProcess::active() ? launcher::spawn_tied(plan.argv) : launcher::spawn_detached(plan.argv);

    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStartTimeout);
    while (true) {
        if (auto active = launcher::read_active_port(plan.profile_dir)) {
            std::string address = "127.0.0.1:" + std::to_string(active->first);
            auto handle = connect_browser(address, "ws://" + address + active->second);
            handle->pid = pid;
            handle->profile_dir = plan.profile_dir;
            handle->profile_is_temporary = plan.profile_is_temporary;
            handle->hold = hold;
            return latest_of(handle);
        }
        if (!launcher::process_running(pid)) {
            if (launcher::read_active_port(plan.profile_dir))
                continue;
            if (plan.profile_is_temporary)
                QDir(QString::fromStdString(plan.profile_dir)).removeRecursively();
            throw BrowserError("浏览器启动后立即退出（配置文件夹可能正被另一个浏览器使用）: " + plan.profile_dir);
        }
        if (std::chrono::steady_clock::now() > until) {
            launcher::kill_process(pid);
            throw BrowserError("浏览器启动超时，未打开调试端口: " + plan.argv.front());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::shared_ptr<BrowserPage> BrowserPage::attach(const std::string& debugging_address)
{
    ensure_qt_application();
    auto body = launcher::http_get(debugging_address, "/json/version", 5);
    if (!body)
        throw BrowserError("无法连接到浏览器调试地址 " + debugging_address);
    json version = json::parse(*body, nullptr, false);
    std::string ws = version.is_object() ? version.value("webSocketDebuggerUrl", std::string()) : std::string();
    if (ws.empty())
        throw BrowserError("浏览器调试地址没有给出连接: " + debugging_address);
    return latest_of(connect_browser(debugging_address, ws));
}

std::shared_ptr<BrowserPage> BrowserPage::attach_profile(const std::string& user_data_dir)
{
    ensure_qt_application();
    auto handle = running_on_profile(user_data_dir);
    if (!handle)
        throw BrowserError("这个配置文件夹上没有正在运行的浏览器: " + user_data_dir);
    return latest_of(handle);
}

std::shared_ptr<BrowserPage> BrowserPage::take_over_abandoned(const std::string& user_data_dir)
{
    ensure_qt_application();
    std::shared_ptr<ProfileHold> hold;
    try {
        hold = hold_profile(user_data_dir);
    } catch (const ProfileInUseError&) {
        return nullptr;
    }
    auto handle = running_on_profile(user_data_dir);
    if (!handle)
        return nullptr;
    handle->hold = hold;
    return latest_of(handle);
}

} // namespace censhuo
