/*
 * Turns single list records into batch entries and cuts the host out of an origin. Both mappings
 * reject a non-object first, then read the fields by key. After-sales times arrive in seconds,
 * intercept times in milliseconds, hence the divisors 1 and 1000.
 */
#include "collectors/pdd_records.h"

#include "common/json_read.h"

#include <stdexcept>

namespace censhuo::pdd_caiji02 {

using nlohmann::json;

// ---- Record mapping -------------------------------------------------------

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
    // Without a set time, tuitime keeps its default state; no current time is substituted here,
    // unlike in the intercept mapping.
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
    // now() runs only when no logistics time was found, so a caller's clock is not consulted for
    // records that carry one.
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
