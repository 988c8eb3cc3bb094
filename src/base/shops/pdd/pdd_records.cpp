#include "base/shops/pdd/pdd_records.h"

#include "base/util/json_read.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace censhuo::pdd_caiji02 {

using nlohmann::json;

// ---- Record mapping -------------------------------------------------------


Record map_after_sales_record(const json& record)
{
    object_or_throw(record, "记录");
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
    object_or_throw(record, "记录");
    Record r;
    r.dingno = to_field(read(record, "orderSn"));
    r.tuireason = Value(std::string("拦截"));

    // The current time stands in only where the record holds no time at all
    // (no shipment, no logistics entry, no time in the last one). A shipment or
    // logistics entry of the wrong kind is a failure, so that nothing is made up.
    std::optional<std::string> time_text;
    auto ships = read_or(record, "shipList", json::array());
    if (is_set(ships)) {
        if (!ships->is_array())
            throw std::runtime_error("shipList 不是列表: " + json_excerpt(*ships));
        const json& shipment = ships->front();
        if (!shipment.is_object())
            throw std::runtime_error("发货信息不是对象: " + json_excerpt(shipment));
        r.kuaidino = to_field(read_or(shipment, "trackingNumber", ""));
        auto logistics = read_or(shipment, "logisticsVOList", json::array());
        if (is_set(logistics)) {
            if (!logistics->is_array())
                throw std::runtime_error("logisticsVOList 不是列表: " + json_excerpt(*logistics));
            // Only the latest logistics entry counts.
            const json& last = logistics->back();
            if (!last.is_object())
                throw std::runtime_error("物流信息不是对象: " + json_excerpt(last));
            auto t = read_or(last, "time", 0);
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
