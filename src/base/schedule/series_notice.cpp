#include "base/schedule/series_notice.h"

#include "base/schedule/schedule_settings.h"

#include <QUrl>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>

namespace censhuo::schedule {

using platform_windows::RunEnd;
using platform_windows::SeriesRow;

namespace {

constexpr std::size_t kMaxReplyBytes = 64 * 1024;

std::string count(std::size_t n) { return std::to_string(n); }

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : "、") + item;
    return text;
}

std::string reason_text(httplib::Error error)
{
    switch (error) {
    case httplib::Error::Connection: return "无法连接";
    case httplib::Error::ConnectionTimeout: return "连接超时";
    case httplib::Error::Read: return "读取回复失败或超时";
    case httplib::Error::Write: return "发送失败";
    case httplib::Error::SSLConnection: return "SSL 连接失败";
    case httplib::Error::SSLLoadingCerts: return "无法加载根证书";
    case httplib::Error::SSLServerVerification: return "服务器证书验证失败";
    case httplib::Error::Canceled: return "回复过大";
    default: return "请求失败";
    }
}

} // namespace

bool needs_person(const SeriesRow& row)
{
    return row.run && (row.run->end == RunEnd::login_failed || row.run->end == RunEnd::needs_person);
}

SeriesTotals totals(const std::vector<PlatformSeries>& series)
{
    SeriesTotals t;
    for (const PlatformSeries& platform : series) {
        for (const SeriesRow& row : platform.rows) {
            ++t.accounts;
            if (row.run)
                t.records += row.run->records;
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
    if (all.not_finished)
        text += "\n已停止或未开始: " + count(all.not_finished) + " 个";
    text += "\n需要人工登录: " + (all.need_person.empty() ? std::string("无") : joined(all.need_person));
    for (const PlatformSeries& platform : series) {
        const SeriesTotals one = totals({platform});
        text += "\n" + platform.platform + ": " + count(one.accounts) + " 个账号，" + count(one.records) +
                " 条记录，成功 " + count(one.succeeded) + " 个，失败 " + count(one.failed) + " 个";
        std::vector<std::string> failed;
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
    const std::string host = url.host(QUrl::FullyEncoded).toStdString();
    const auto fail = [&](const std::string& why) {
        log("⚠️ 采集结果通知发送失败（" + (host.empty() ? std::string("通知地址") : host) + "）: " + why);
        return false;
    };
    if (const auto why = webhook_address_problem(address))
        return fail(*why);
    try {
        const std::string scheme = url.scheme().toLower().toStdString();
        const int port = url.port(scheme == "https" ? 443 : 80);
        const std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        std::string path = url.path(QUrl::FullyEncoded).toStdString();
        if (path.empty())
            path = "/";
        if (url.hasQuery())
            path += "?" + url.query(QUrl::FullyEncoded).toStdString();

        httplib::Client client(scheme + "://" + bracketed + ":" + std::to_string(port));
        if (!client.is_valid())
            return fail("无法建立连接");
        const auto us = static_cast<std::int64_t>(std::max(0.1, timeout_seconds) * 1e6);
        client.set_connection_timeout(static_cast<time_t>(us / 1000000), static_cast<time_t>(us % 1000000));
        client.set_read_timeout(static_cast<time_t>(us / 1000000), static_cast<time_t>(us % 1000000));
        client.set_write_timeout(static_cast<time_t>(us / 1000000), static_cast<time_t>(us % 1000000));
        client.set_follow_location(false); // the summary goes to the address given, nowhere else

        httplib::Request request;
        request.method = "POST";
        request.path = path;
        request.set_header("Content-Type", "application/json; charset=utf-8");
        request.body = webhook_body(content);
        std::string reply;
        request.content_receiver = [&reply](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
            if (reply.size() + size > kMaxReplyBytes)
                return false;
            reply.append(data, size);
            return true;
        };
        httplib::Response response;
        httplib::Error error = httplib::Error::Success;
        if (!client.send(request, response, error))
            return fail(reason_text(error));
        if (response.status < 200 || response.status > 299)
            return fail("HTTP " + std::to_string(response.status));
        // The robots answer {"errcode": 0, "errmsg": "ok"}; another errcode is a refusal.
        const auto doc = nlohmann::json::parse(reply, nullptr, false);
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

void notify_series(const std::string& platform, const std::vector<SeriesRow>& rows, const LogFunc& log)
{
    try {
        const std::string address = load_schedule_settings().webhook;
        if (address.empty())
            return;
        const std::vector<PlatformSeries> series{{platform, rows}};
        const bool stopped = totals(series).not_finished > 0;
        const std::string headline =
            std::string(stopped ? "岑朔电商管理：全部采集已停止" : "岑朔电商管理：全部采集结束") + "（" + platform + "）";
        send_webhook(address, summary_text(headline, series), log);
    } catch (const std::exception& e) {
        log("⚠️ 采集结果通知发送失败: " + std::string(e.what()));
    }
}

} // namespace censhuo::schedule
