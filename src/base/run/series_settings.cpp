/*
 * Turns the two series settings into a JSON object on disk and back. Loading and saving test
 * values with the same two predicates, so what one accepts the other accepts too. On loading, a
 * bad value costs only its own setting, while text that does not parse costs both; saving refuses
 * the pair if either is bad.
 */
#include "base/run/series_settings.h"

#include "base/run/collection_series.h"
#include "base/util/console.h"
#include "base/util/file_write.h"
#include "base/util/paths.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace censhuo::series {

namespace {
constexpr const char* kParallel = "parallel";
constexpr const char* kLoginMinutes = "unattended_login_minutes";

bool parallel_ok(const nlohmann::json& value)
{
    // The type test comes first because converting a string would throw. 2.0 and "2" are refused,
    // and 18446744073709551615 converts to -1 and fails the lower bound.
    return value.is_number_integer() && value.get<long long>() >= 1 &&
           value.get<long long>() <= platform_windows::kMaxParallel;
}

bool minutes_ok(const nlohmann::json& value)
{
    // Fractions pass, so 0.5 means thirty seconds; a NaN fails the comparison and is refused.
    return value.is_number() && !value.is_boolean() && value.get<double>() > 0 &&
           value.get<double>() <= kMaxLoginMinutes;
}
} // namespace

std::filesystem::path settings_path() { return user_folder() / "series_settings.json"; }

Settings load_settings()
{
    Settings settings;
    // Declared outside the try so that the message below can name the path; it is still empty if
    // settings_path() itself threw.
    std::filesystem::path file;
    try {
        file = settings_path();
        std::error_code ec;
        if (!std::filesystem::exists(file, ec))
            return settings;
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw std::runtime_error("无法打开文件");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const nlohmann::json parsed = nlohmann::json::parse(text);
        if (!parsed.is_object())
            throw std::runtime_error("不是 JSON 对象");
        // With 9 here and 5 under the other key, the result is the default parallel count and 5
        // minutes.
        if (const auto it = parsed.find(kParallel); it != parsed.end()) {
            if (parallel_ok(*it))
                settings.parallel = it->get<int>();
            else
                console_line("⚠️ 采集设置中的“同时采集店铺数”不是 1 到 " +
                             std::to_string(platform_windows::kMaxParallel) + " 的整数，使用默认值 " +
                             std::to_string(kDefaultParallel));
        }
        if (const auto it = parsed.find(kLoginMinutes); it != parsed.end()) {
            if (minutes_ok(*it))
                settings.unattended_login_minutes = it->get<double>();
            else
                console_line("⚠️ 采集设置中的无人值守登录等待时间无效，使用默认值 " +
                             number_text(kDefaultLoginMinutes) + " 分钟");
        }
    } catch (const std::exception& e) {
        console_line("⚠️ 无法读取采集设置 " + path_text(file) + "（" + e.what() + "），使用默认设置");
        return Settings{};
    }
    return settings;
}

bool save_settings(const Settings& settings)
{
    if (!parallel_ok(settings.parallel) || !minutes_ok(settings.unattended_login_minutes))
        return false;
    try {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object[kParallel] = settings.parallel;
        object[kLoginMinutes] = settings.unattended_login_minutes;
        write_file_atomically(settings_path(), FileAccess::owner_only, object.dump(4, ' ', false));
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace censhuo::series
