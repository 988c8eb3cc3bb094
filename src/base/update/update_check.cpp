#include "base/update/update_check.h"

#include "base/util/console.h"
#include "base/util/json_read.h"
#include "base/util/pause.h"
#include "base/util/qt_application.h"
#include "base/util/settings.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#if QT_CONFIG(ssl)
#include <QSslError>
#endif
#include <QString>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

namespace censhuo::update {
namespace {

using nlohmann::json;

QUrl strict_url(const std::string& url)
{
    return QUrl(QString::fromStdString(url), QUrl::StrictMode);
}

// The failure of a request in the words the check has always used, with the
// kind in brackets ("无法连接服务器（Connection）").
std::string request_failure(QNetworkReply::NetworkError error, bool certificate_refused)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return "无法连接服务器（Connection）";
    case QNetworkReply::SslHandshakeFailedError:
        return certificate_refused ? "服务器证书验证失败（SSLServerVerification）" : "SSL 连接失败（SSLConnection）";
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::UnknownContentError:
        return "读取回复失败或超时（Read）";
    default:
        return "请求失败（" + std::to_string(static_cast<int>(error)) + "）";
    }
}

// The parts of a dotted version ("1.10.0" -> "1", "10", "0") without leading zeros,
// or nothing when the text is anything else. Parts stay digit text, so a part of
// any length compares correctly.
std::optional<std::vector<std::string>> dotted_parts(const std::string& version)
{
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        size_t dot = version.find('.', pos);
        std::string part = version.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        part.erase(0, std::min(part.find_first_not_of('0'), part.size() - 1));
        parts.push_back(std::move(part));
        if (dot == std::string::npos)
            return parts;
        pos = dot + 1;
    }
}

// <0, 0, >0 like strcmp, for digit texts without leading zeros.
int compare_numbers(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

std::string json_text(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

constexpr int kMaxRedirects = 10;

struct Exchange {
    std::string body;
    std::optional<std::string> location; // set for a redirect to follow
};

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One GET without following redirects, all of it before until: the connection,
// the request, the headers and the body. The body is read up to kMaxReplyBytes.
// Qt Network loads its TLS back end (and with it libssl and libcrypto) only for
// an https address, so a check against a plain http origin never maps them.
Exchange get_once(const std::string& url, std::chrono::steady_clock::time_point until, double seconds)
{
    const QUrl u = strict_url(url);
    const std::string scheme = u.scheme().toLower().toStdString();
    if (!u.isValid() || (scheme != "http" && scheme != "https") || u.host().isEmpty())
        throw std::runtime_error("不是 http 或 https 网址：" + url);

    // Replies are delivered through an event loop of this thread; the check runs on
    // a thread of its own in the desktop program, and anywhere in the tests.
    ensure_qt_application();
    QNetworkAccessManager manager;
    // Straight to the origin, as the address says: no proxy of the environment.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(u);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0); // the deadline below bounds the whole exchange

    int status = 0;
    std::optional<std::string> location;
    bool too_large = false;
    bool expired = false;
    bool certificate_refused = false;
    std::string body;

    QEventLoop loop;
    QNetworkReply* reply = manager.get(request);
    auto stop = [&] {
        if (reply->isRunning())
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 400)
            return stop(); // the body of an error status is not needed
        if (is_redirect(status) && reply->hasRawHeader("Location")) {
            location = reply->rawHeader("Location").toStdString();
            return stop();
        }
        // A length announced past the bound is refused before any of it is read.
        const std::string length = reply->rawHeader("Content-Length").trimmed().toStdString();
        const bool digits = !length.empty() && length.find_first_not_of("0123456789") == std::string::npos;
        if (digits && (length.size() > 18 || std::stoull(length) > kMaxReplyBytes)) {
            too_large = true;
            stop();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (too_large || location || status >= 400)
            return;
        const QByteArray data = reply->readAll();
        if (body.size() + static_cast<std::size_t>(data.size()) > kMaxReplyBytes) {
            too_large = true;
            return stop();
        }
        body.append(data.constData(), static_cast<std::size_t>(data.size()));
    });
#if QT_CONFIG(ssl)
    QObject::connect(reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>&) { certificate_refused = true; });
#endif
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        expired = true;
        stop();
    });
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(std::chrono::steady_clock::duration::zero(), until - std::chrono::steady_clock::now()));
    deadline.start(left);
    if (reply->isRunning())
        loop.exec();
    deadline.stop();

    // The last bytes may have come with the end of the reply.
    if (!too_large && !location && status < 400 && !expired) {
        const QByteArray rest = reply->readAll();
        if (body.size() + static_cast<std::size_t>(rest.size()) > kMaxReplyBytes)
            too_large = true;
        else
            body.append(rest.constData(), static_cast<std::size_t>(rest.size()));
    }
    const QNetworkReply::NetworkError error = reply->error();
    if (status == 0)
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;

    if (expired && !too_large && status < 400 && !location)
        throw NetworkError("请求超时（" + number_text(seconds) + " 秒内没有完成）：" + url);
    if (status >= 400)
        throw NetworkError("HTTP " + std::to_string(status) + " 错误：" + url);
    if (location)
        return {std::string(), location};
    if (too_large)
        throw std::runtime_error("版本信息过大（超过 " + std::to_string(kMaxReplyBytes / 1024) + " KiB），已拒绝：" + url);
    if (error != QNetworkReply::NoError)
        throw NetworkError(request_failure(error, certificate_refused) + "：" + url);
    return {std::move(body), std::nullopt};
}

} // namespace

std::string http_get(const std::string& url, double timeout_seconds)
{
    const auto started = std::chrono::steady_clock::now();
    const double seconds = std::max(0.0, timeout_seconds);
    const auto until = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(seconds));
    std::string current = url;
    for (int hop = 0;; ++hop) {
        Exchange exchange = get_once(current, until, seconds);
        if (!exchange.location)
            return std::move(exchange.body);
        // A moved endpoint (http to https, say) still answers: the redirect is
        // followed within the same time-out.
        if (hop >= kMaxRedirects)
            throw NetworkError("重定向次数过多：" + url);
        current = strict_url(current).resolved(strict_url(*exchange.location)).toString().toStdString();
    }
}

VersionReply parse_version_reply(const std::string& body, const std::string& update_origin)
{
    json doc;
    try {
        doc = json::parse(body);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("版本信息不是 JSON：") + e.what());
    }
    if (!doc.is_object())
        throw std::runtime_error("版本信息不是 JSON 对象：" + json_text(doc));

    VersionReply reply;
    // Only a missing member takes the default: a null is a value like any other.
    // A version that is absent, null or empty (text, array or object) means nothing
    // newer; any other value that is not text (0, false, 120) is a failure.
    if (const auto version = doc.find("version"); version != doc.end()) {
        if (version->is_string())
            reply.version = version->get<std::string>();
        else if (!version->is_null() && !((version->is_array() || version->is_object()) && version->empty()))
            throw std::runtime_error("“version”不是文本：" + json_text(*version));
    }
    if (const auto info = doc.find("info"); info != doc.end())
        reply.info = info->is_string() ? info->get<std::string>() : json_text(*info);
    reply.download_url = update_origin + kDefaultDownloadPath;
    if (const auto url = doc.find("download_url"); url != doc.end()) {
        if (url->is_string())
            reply.download_url = url->get<std::string>();
        else
            reply.bad_download_url = json_text(*url);
    }
    return reply;
}

bool text_sorts_after(const std::string& a, const std::string& b)
{
    // std::string compares bytes as unsigned, and UTF-8 byte order is code point order.
    return a.compare(b) > 0;
}

bool is_newer_version(const std::string& latest, const std::string& current)
{
    if (latest.empty())
        return false;
    const auto l = dotted_parts(latest);
    const auto c = dotted_parts(current);
    if (!l || !c)
        return text_sorts_after(latest, current);
    const std::string zero = "0";
    for (size_t i = 0; i < std::max(l->size(), c->size()); ++i) {
        const std::string& a = i < l->size() ? (*l)[i] : zero;
        const std::string& b = i < c->size() ? (*c)[i] : zero;
        if (int d = compare_numbers(a, b))
            return d > 0;
    }
    return false;
}

bool is_web_url(const std::string& url)
{
    const QUrl u = strict_url(url);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !u.host().isEmpty();
}

std::string offer_text(const std::string& current, const VersionReply& reply)
{
    return "当前版本：" + current + "\n" + "最新版本：" + reply.version + "\n" + "\n" + reply.info + "\n" + "\n" +
           "是否立即更新？";
}

bool run_update_check(bool silent, const std::string& current, const UpdatePrompts& prompts)
{
    // A box that fails while reporting a failure has nothing left to report to.
    auto show_quietly = [](const auto& box, const std::string& title, const std::string& text) {
        try {
            if (box)
                box(title, text);
        } catch (...) {
        }
    };
    try {
        const auto origin = endpoint("update_origin");
        if (!origin)
            throw std::runtime_error("缺少端点设置 update_origin（请在 endpoints.json 中设置，或设置环境变量 " +
                                     endpoint_variable("update_origin") + "）");
        const std::string body = http_get(*origin + kVersionPath, scaled(kRequestTimeoutSeconds));
        const VersionReply reply = parse_version_reply(body, *origin);

        if (!is_newer_version(reply.version, current)) {
            if (!silent)
                prompts.information("检查更新", "当前已是最新版本（" + current + "）");
            return false;
        }
        // The address is needed only now: a reply without anything newer may carry any.
        if (reply.bad_download_url)
            throw std::runtime_error("“download_url”不是文本：" + *reply.bad_download_url);
        // The address comes from the network and goes to the user's browser: only web pages.
        if (!is_web_url(reply.download_url))
            throw std::runtime_error("下载地址不是 http 或 https 网址：" + reply.download_url);
        if (!prompts.ask_offer("发现新版本", offer_text(current, reply)))
            return false;
        if (!prompts.open_url(reply.download_url))
            throw std::runtime_error("无法打开下载页面：" + reply.download_url);
        prompts.information("提示", "正在打开下载页面...");
        return true;
    } catch (const NetworkError& e) {
        console_line(std::string("网络错误：") + e.what());
        if (!silent)
            show_quietly(prompts.warning, "检查更新", std::string("网络连接失败，无法检查更新：") + e.what());
    } catch (...) {
        const std::string error = failure_text(std::current_exception());
        console_line("检查更新失败：" + error);
        if (!silent)
            show_quietly(prompts.error, "检查更新", "检查更新失败：" + error);
    }
    return false;
}

} // namespace censhuo::update
