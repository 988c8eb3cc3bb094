#include "collectors/pdd_records.h"

#include "common/json_read.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace censhuo::pdd_caiji02 {

using nlohmann::json;

// ---- Record mapping -------------------------------------------------------

std::string format_local_time(std::time_t seconds)
{
    // localtime_r is re-entrant, but the time-zone state it reads is not
    // guarded against a concurrent tzset; one lock keeps both safe.
    static std::mutex tz_mutex;
    std::tm tm{};
    {
        std::lock_guard lock(tz_mutex);
#if defined(_WIN32)
        if (localtime_s(&tm, &seconds) != 0)
            throw std::runtime_error("无法转换时间: " + std::to_string(seconds));
#else
        if (!localtime_r(&seconds, &tm))
            throw std::runtime_error("无法转换时间: " + std::to_string(seconds));
#endif
    }
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        throw std::runtime_error("无法格式化时间: " + std::to_string(seconds));
    return buf;
}

std::string now_text()
{
    return format_local_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

std::time_t whole_seconds(const json& value, std::int64_t divisor)
{
    if (value.is_number_integer() || value.is_number_unsigned()) {
        // Floor division: the fraction of a second is dropped, never rounded up.
        if (value.is_number_unsigned()) {
            auto v = value.get<std::uint64_t>();
            return static_cast<std::time_t>(v / static_cast<std::uint64_t>(divisor));
        }
        auto v = value.get<std::int64_t>();
        auto q = v / divisor;
        if (v % divisor != 0 && v < 0)
            --q;
        return static_cast<std::time_t>(q);
    }
    if (value.is_number_float()) {
        double s = std::floor(value.get<double>() / static_cast<double>(divisor));
        if (!std::isfinite(s) || s > 1e15 || s < -1e15)
            throw std::runtime_error("无法转换时间: " + value.dump());
        return static_cast<std::time_t>(s);
    }
    throw std::runtime_error("无法转换时间: " + value.dump());
}

namespace {
void require_object(const json& record)
{
    if (!record.is_object())
        throw std::runtime_error("记录不是对象: " + record.dump());
}
} // namespace

Record map_after_sales_record(const json& record)
{
    require_object(record);
    Record r;
    r.dingno = to_field(read(record, "orderSn"));
    auto created = read(record, "createdAt");
    if (is_set(created))
        r.tuitime = Value(format_local_time(whole_seconds(*created, 1)));
    r.kuaidino = to_field(read(record, "reverseTrackingNumber"));
    r.tuireason = to_field(read(record, "afterSalesReasonDesc"));
    return r;
}

Record map_intercept_record(const json& record, const std::function<std::string()>& now)
{
    require_object(record);
    Record r;
    r.dingno = to_field(read(record, "orderSn"));
    r.tuireason = Value(std::string("拦截"));

    std::optional<std::string> time_text;
    auto ships = read_or(record, "shipList", json::array());
    if (is_set(ships) && ships->is_array()) {
        const json& shipment = ships->front();
        r.kuaidino = to_field(read_or(shipment, "trackingNumber", ""));
        auto logistics = read_or(shipment, "logisticsVOList", json::array());
        if (is_set(logistics) && logistics->is_array()) {
            // Only the latest logistics entry counts.
            auto t = read_or(logistics->back(), "time", 0);
            if (is_set(t))
                time_text = format_local_time(whole_seconds(*t, 1000));
        }
    } else {
        r.kuaidino = Value(std::string());
    }
    r.tuitime = Value(time_text ? *time_text : now());
    return r;
}

std::string origin_host(const std::string& origin)
{
    std::string rest = origin;
    auto scheme = rest.find("://");
    if (scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    auto end = rest.find_first_of("/?#");
    if (end != std::string::npos)
        rest = rest.substr(0, end);
    return rest;
}

} // namespace censhuo::pdd_caiji02
