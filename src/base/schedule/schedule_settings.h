#pragma once
// What the operator set for unattended collection, kept per user in
// ~/.censhuo_software/schedule.json: the daily times, the platforms whose saved
// accounts a scheduled series runs, and the optional webhook address that gets
// each series' summary. The file is the user's alone (a robot address carries
// its key).

#include <QTime>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace censhuo::schedule {

struct ScheduleSettings {
    std::vector<QTime> times; // daily, whole minutes
    bool pdd = false;         // 拼多多
    bool dy = false;          // 抖音
    std::string webhook;      // "" when none

    // A schedule is set: at least one time and one platform.
    bool active() const { return !times.empty() && (pdd || dy); }
    bool operator==(const ScheduleSettings&) const = default;
};

std::filesystem::path schedule_settings_path();

// The saved settings; nothing set when there is no file. A file that cannot be
// read gives nothing set too, with the reason in `problem` when given.
ScheduleSettings load_schedule_settings(std::string* problem = nullptr);
ScheduleSettings read_schedule_settings(const std::string& json_text, std::string* problem = nullptr);

// Writes the settings (owner only, replaced atomically); the reason when it failed.
// Refuses a webhook address that webhook_address_problem() refuses.
std::optional<std::string> save_schedule_settings(const ScheduleSettings& settings);
std::string schedule_settings_text(const ScheduleSettings& settings);

// Why an address cannot be a webhook, in the operator's words; none for a good
// one and for "" (no webhook). Only http and https with a host, no user name or
// password in the address.
std::optional<std::string> webhook_address_problem(const std::string& address);

} // namespace censhuo::schedule
