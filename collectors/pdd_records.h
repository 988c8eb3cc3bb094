#pragma once
// Pinduoduo list records as batch entries, and the local-time text of Unix times.

#include "common/return_batch.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace censhuo::pdd_caiji02 {

// ---- Record mapping -------------------------------------------------------

// Local time of a Unix time in seconds, "%Y-%m-%d %H:%M:%S".
std::string format_local_time(std::time_t seconds);
// The current local time in the same format.
std::string now_text();

// A Unix time given as a JSON number (seconds, or milliseconds when divisor is
// 1000) as whole seconds; the fraction is dropped. Throws for a non-number.
std::time_t whole_seconds(const nlohmann::json& value, std::int64_t divisor);

struct Record {
    Field dingno;
    Field tuitime;
    Field kuaidino;
    Field tuireason;
};

// One element of an after-sales list. Throws when it is not an object or its
// time cannot be converted.
Record map_after_sales_record(const nlohmann::json& record);

// One element of an intercept list. `now` gives the time used when the record
// carries none.
Record map_intercept_record(const nlohmann::json& record,
                            const std::function<std::string()>& now = now_text);

// The host (with port) of an origin: "http://a.b:8/x" -> "a.b:8".
std::string origin_host(const std::string& origin);

} // namespace censhuo::pdd_caiji02
