/*
 * Converts the unattended schedule between its struct and JSON text, and moves that text to and
 * from the user's folder. Loading reads the file and leaves the parsing to
 * read_schedule_settings(); saving checks the webhook address first and then writes what
 * schedule_settings_text() builds. Both directions apply the same address check and normalize the
 * times. Failures come back as text for the operator, not as exceptions from the load and save
 * calls.
 */
#include "base/schedule/schedule_settings.h"

#include "base/schedule/series_scheduler.h"
#include "base/util/file_write.h"
#include "base/util/paths.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <exception>
#include <fstream>
#include <sstream>

namespace censhuo::schedule {

using json = nlohmann::ordered_json;

std::filesystem::path schedule_settings_path() { return user_folder() / "schedule.json"; }

std::optional<std::string> webhook_address_problem(const std::string& address)
{
    if (address.empty())
        return std::nullopt;
    // Tested ahead of the URL parse so that the operator is told about the blank itself, not that
    // the scheme is wrong.
    if (address.find_first_of(" \t\r\n") != std::string::npos)
        return "通知地址不能包含空白字符";
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return "通知地址只能是 http:// 或 https:// 开头的网址";
    if (url.host().isEmpty())
        return "通知地址缺少主机名";
    if (!url.userInfo().isEmpty())
        return "通知地址不能包含用户名或密码";
    return std::nullopt;
}

std::string schedule_settings_text(const ScheduleSettings& settings)
{
    json times = json::array();
    for (const QTime& t : normalized_times(settings.times))
        times.push_back(time_text(t));
    json platforms = json::array();
    if (settings.pdd)
        platforms.push_back("pdd");
    if (settings.dy)
        platforms.push_back("dy");
    // The library makes an object of this list because each element is a pair that starts with a
    // string. The webhook key is written even when the address is empty.
    json doc = {{"times", times}, {"platforms", platforms}, {"webhook", settings.webhook}};
    return doc.dump(4, ' ', false);
}

ScheduleSettings read_schedule_settings(const std::string& json_text, std::string* problem)
{
    ScheduleSettings settings;
    // Returns fresh settings, so times or platforms read before the fault are dropped: a schedule
    // is never run from half a file.
    const auto fail = [&](const std::string& why) {
        if (problem)
            *problem = why;
        return ScheduleSettings{};
    };
    // With exceptions turned off, malformed text yields a discarded value, which the next test
    // catches.
    const json doc = json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return fail("定时设置不是 JSON 对象");
    if (doc.contains("times")) {
        if (!doc["times"].is_array())
            return fail("times 不是数组");
        for (const auto& t : doc["times"]) {
            // The type is tested before get(), which would throw on a number such as 900; such an
            // entry is reported as an unrecognized time instead.
            const auto time = t.is_string() ? parse_time(t.get<std::string>()) : std::nullopt;
            if (!time)
                return fail("无法识别的时间: " + t.dump());
            settings.times.push_back(*time);
        }
    }
    if (doc.contains("platforms")) {
        if (!doc["platforms"].is_array())
            return fail("platforms 不是数组");
        for (const auto& p : doc["platforms"]) {
            // Comparing a non-string value with text is simply false, so it ends in the refusal
            // below. A repeated platform only sets its flag again.
            if (p == "pdd")
                settings.pdd = true;
            else if (p == "dy")
                settings.dy = true;
            else
                return fail("无法识别的平台: " + p.dump());
        }
    }
    if (doc.contains("webhook")) {
        if (!doc["webhook"].is_string())
            return fail("webhook 不是文本");
        settings.webhook = doc["webhook"].get<std::string>();
        // A hand-edited file with a refused address: the schedule stays, the address goes.
        if (const auto why = webhook_address_problem(settings.webhook)) {
            // Here `problem` is set although usable settings are returned, so a caller must not
            // take a filled `problem` to mean that nothing was loaded.
            settings.webhook.clear();
            if (problem)
                *problem = *why;
        }
    }
    settings.times = normalized_times(std::move(settings.times));
    return settings;
}

ScheduleSettings load_schedule_settings(std::string* problem)
{
    try {
        const auto path = schedule_settings_path();
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            // No file is the normal state before the first save and is not reported; only a file
            // that exists but does not open is.
            if (problem && std::filesystem::exists(path))
                *problem = "无法读取 " + path_text(path);
            return {};
        }
        std::ostringstream text;
        text << in.rdbuf();
        return read_schedule_settings(text.str(), problem);
    } catch (const std::exception& e) {
        if (problem)
            *problem = e.what();
        return {};
    }
}

std::optional<std::string> save_schedule_settings(const ScheduleSettings& settings)
{
    if (const auto why = webhook_address_problem(settings.webhook))
        return why;
    try {
        // The text is built inside the try because dump() throws on invalid UTF-8, which then
        // becomes the returned reason.
        write_file_atomically(schedule_settings_path(), FileAccess::owner_only, schedule_settings_text(settings));
        return std::nullopt;
    } catch (const std::exception& e) {
        return "保存定时设置失败: " + std::string(e.what());
    }
}

} // namespace censhuo::schedule
