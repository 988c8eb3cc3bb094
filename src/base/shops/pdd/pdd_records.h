#pragma once
// Pinduoduo list records as batch entries.

#include "base/util/local_time.h"
#include "base/backoffice/return_batch.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace censhuo::pdd_caiji02 {

// ---- Record mapping -------------------------------------------------------

// The local-time helpers are shared with the other collectors (common/local_time.h).
using censhuo::format_local_time;
using censhuo::now_text;
using censhuo::whole_seconds;

using Record = censhuo::BatchEntry;

// One element of an after-sales list. Throws when it is not an object or its
// time cannot be converted.
Record map_after_sales_record(const nlohmann::json& record);

// One element of an intercept list. `now` gives the time used when the record
// carries none. Throws when it, its shipment or its last logistics entry is not
// an object, a set list is not an array, or its time cannot be converted.
Record map_intercept_record(const nlohmann::json& record,
                            const std::function<std::string()>& now = now_text);

// The host (with port) of an origin: "http://a.b:8/x" -> "a.b:8".
std::string origin_host(const std::string& origin);

} // namespace censhuo::pdd_caiji02
