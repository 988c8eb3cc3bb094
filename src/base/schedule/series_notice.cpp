/*
 * Turns the rows of a series into counts and a plain text, and posts that text as JSON to a
 * webhook. notify_series reads the saved address, picks the headline from the totals and hands the
 * summary to send_webhook, which holds its caller in a local event loop until the reply ends or
 * the deadline aborts it. Standard exceptions raised on the way end as one log line. The counting
 * and text functions keep no state and touch no network.
 */
#include "base/schedule/series_notice.h"

#include "base/schedule/schedule_settings.h"
#include "base/util/qt_application.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>

namespace censhuo::schedule {

using platform_windows::RunEnd;
using platform_windows::SeriesRow;

namespace {

// 65536 bytes: a reply that grows past this while it is arriving is aborted.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

std::string count(std::size_t n) { return std::to_string(n); }

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    // The separator goes before every item but the first, so {"A", "B"} gives "A、B" and an empty
    // list gives an empty text.
    for (const auto& item : items)
        text += (text.empty() ? "" : "、") + item;
    return text;
}

std::string reason_text(QNetworkReply::NetworkError error)
{
    // Errors that mean no connection was made share one text; whatever is not named here, an
    // aborted read included, falls to the default.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return "无法连接";
    case QNetworkReply::SslHandshakeFailedError:
        return "SSL 连接失败";
    default:
        return "读取回复失败或超时";
    }
}

} // namespace

bool needs_person(const SeriesRow& row)
{
    // The run is tested first because a row of an account that was not started has none.
    return row.run && (row.run->end == RunEnd::login_failed || row.run->end == RunEnd::needs_person);
}

SeriesTotals totals(const std::vector<PlatformSeries>& series)
{
    SeriesTotals t;
    for (const PlatformSeries& platform : series) {
        for (const SeriesRow& row : platform.rows) {
            ++t.accounts;
            // Records count whatever the run's end, so a stopped run still adds what it had
            // collected.
            if (row.run)
                t.records += row.run->records;
            // Each row lands in exactly one of the three counts, so accounts = succeeded + failed
            // + not_finished. The missing run must be ruled out first, since the other tests read
            // it.
            if (!row.run || row.run->end == RunEnd::stopped)
                ++t.not_finished;
            else if (platform_windows::succeeded(row))
                ++t.succeeded;
            else
                ++t.failed;
            if (needs_person(row))
                t.need_person.push_back(platform.platform + " " + row.account);
        }
    }
    return t;
}

std::string summary_text(const std::string& headline, const std::vector<PlatformSeries>& series)
{
    const SeriesTotals all = totals(series);
    std::string text = headline;
    text += "\n账号: " + count(all.accounts) + " 个";
    text += "\n采集记录: " + count(all.records) + " 条";
    text += "\n成功: " + count(all.succeeded) + " 个";
    text += "\n失败: " + count(all.failed) + " 个";
    // This line appears only when something was left undone; the other counts are shown even at 0.
    if (all.not_finished)
        text += "\n已停止或未开始: " + count(all.not_finished) + " 个";
    text += "\n需要人工登录: " + (all.need_person.empty() ? std::string("无") : joined(all.need_person));
    for (const PlatformSeries& platform : series) {
        // A list of one platform reuses the same counting, so the platform lines add up to the
        // totals above them.
        const SeriesTotals one = totals({platform});
        text += "\n" + platform.platform + ": " + count(one.accounts) + " 个账号，" + count(one.records) +
                " 条记录，成功 " + count(one.succeeded) + " 个，失败 " + count(one.failed) + " 个";
        std::vector<std::string> failed;
        // The same test by which totals() counts a row as failed, so the names listed match the
        // number in the line above. Keep the two in step.
        for (const SeriesRow& row : platform.rows)
            if (row.run && row.run->end != RunEnd::stopped && !platform_windows::succeeded(row))
                failed.push_back(row.account + "（" + platform_windows::result_text(row) + "）");
        if (!failed.empty())
            text += "\n  未成功: " + joined(failed);
    }
    return text;
}

std::string webhook_body(const std::string& content)
{
    const nlohmann::ordered_json body = {{"msgtype", "text"}, {"text", {{"content", content}}}};
    // A name cut inside a character must not make the whole message unreadable.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool send_webhook(const std::string& address, const std::string& content, const LogFunc& log,
                  double timeout_seconds)
{
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    // Only the host is taken for the log lines; it is empty when the address does not parse, and
    // fail then uses a general word instead.
    const std::string host = url.host(QUrl::FullyEncoded).toStdString();
    // Logs the reason and returns false, so that each failing exit below is a single return with
    // exactly one log line.
    const auto fail = [&](const std::string& why) {
        log("⚠️ 采集结果通知发送失败（" + (host.empty() ? std::string("通知地址") : host) + "）: " + why);
        return false;
    };
    // A bad address is refused before any network object is made.
    if (const auto why = webhook_address_problem(address))
        return fail(*why);
    try {
        // Qt Network loads its TLS back end only for an https address, so a plain
        // http receiver never maps libssl into the program.
        ensure_qt_application();
        // Needs the application object ensured above. Manager, reply, timer and loop all belong to
        // the calling thread, so the exchange is complete before this function returns.
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy); // straight to the address, as before
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
        // The summary goes to the address given, nowhere else.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(0); // the timer below bounds the whole exchange
        const std::string body = webhook_body(content);
        QNetworkReply* reply = manager.post(request, QByteArray(body.data(), static_cast<qsizetype>(body.size())));
        QEventLoop loop;
        std::string answer;
        bool too_large = false, expired = false;
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            const QByteArray data = reply->readAll();
            // The size is checked before the append, so the pieces gathered here stay within the
            // limit. The flag is set before abort() because abort() emits finished, which ends the
            // loop.
            if (answer.size() + static_cast<std::size_t>(data.size()) > kMaxReplyBytes) {
                too_large = true;
                reply->abort();
                return;
            }
            answer.append(data.constData(), static_cast<std::size_t>(data.size()));
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            expired = true;
            reply->abort();
        });
        // Seconds become milliseconds with a floor of 0.1 s: 10 gives 10000, while 0 or a negative
        // value gives 100.
        deadline.start(static_cast<int>(std::max(0.1, timeout_seconds) * 1000));
        // A reply that has already finished will not emit finished again, and entering the loop
        // then would leave nothing to quit it.
        if (reply->isRunning())
            loop.exec();
        deadline.stop();
        // Takes what arrived after the last readyRead; an aborted reply is not read, as its text
        // is not used.
        if (!too_large && !expired)
            answer.append(reply->readAll().toStdString());
        // Status and error are copied out because the reply is deleted before they are judged. The
        // status is 0 when no HTTP answer came.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QNetworkReply::NetworkError error = reply->error();
        delete reply;
        // Our own aborts are judged first; otherwise they would show up below as a general network
        // error.
        if (too_large)
            return fail("回复过大");
        if (expired)
            return fail("读取回复失败或超时");
        // Comes before the error test because Qt also reports a 404 as a network error, and "HTTP
        // 404" says more. A redirect is not followed, so a 302 fails here too.
        if (status != 0 && (status < 200 || status > 299))
            return fail("HTTP " + std::to_string(status));
        if (error != QNetworkReply::NoError || status == 0)
            return fail(reason_text(error));
        // The robots answer {"errcode": 0, "errmsg": "ok"}; another errcode is a refusal.
        const auto doc = nlohmann::json::parse(answer, nullptr, false);
        // Parsing without exceptions gives a discarded value for text that is not JSON. That, like
        // an object without errcode, passes as sent on the strength of the 2xx status.
        if (doc.is_object() && doc.contains("errcode") && doc["errcode"] != 0) {
            std::string why = "errcode " + doc["errcode"].dump();
            if (doc.contains("errmsg") && doc["errmsg"].is_string())
                why += " " + doc["errmsg"].get<std::string>().substr(0, 200);
            return fail(why);
        }
        log("✓ 已发送采集结果通知（" + host + "）");
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// Covers loading the settings and building the text as well as sending, so a problem with the
// notice does not reach the series that has just ended.
void notify_series(const std::string& platform, const std::vector<SeriesRow>& rows, const LogFunc& log)
{
    try {
        const std::string address = load_schedule_settings().webhook;
        if (address.empty())
            return;
        const std::vector<PlatformSeries> series{{platform, rows}};
        // One account stopped or not started is enough to call the whole series stopped in the
        // headline.
        const bool stopped = totals(series).not_finished > 0;
        const std::string headline =
            std::string(stopped ? "岑朔电商管理：全部采集已停止" : "岑朔电商管理：全部采集结束") + "（" + platform + "）";
        send_webhook(address, summary_text(headline, series), log);
    } catch (const std::exception& e) {
        log("⚠️ 采集结果通知发送失败: " + std::string(e.what()));
    }
}

} // namespace censhuo::schedule
