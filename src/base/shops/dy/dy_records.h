#pragma once
// Douyin list replies and records as batch entries, without a browser: the page
// tests, the record mapping, the interception reason and the picked-up test.
//
// Everything here that meets a reply it cannot read (a body that is no JSON
// object, a list that is not an array, a record that is not an object, an
// after-sales time that cannot be converted) throws std::runtime_error with a
// clear text, so that the paging loop ends through its failure path instead of
// inventing data.

#include "base/util/local_time.h"
#include "base/backoffice/return_batch.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace censhuo::dy_caiji02 {

// ---- Replies ---------------------------------------------------------------

// A captured body as the object the collectors read: an object as it is, a text
// parsed as JSON. Throws when the text is no JSON or the result is not an object.
nlohmann::json page_body(const nlohmann::json& body);

// An after-sales page is valid when `code` is the number 0.
bool after_sales_page_ok(const nlohmann::json& body);
// An intercept page is valid when `code` or `errno` is the number 0.
bool intercept_page_ok(const nlohmann::json& body);
// The failure text of a page: `msg`, "未知错误" when it is missing ("None" when null).
std::string page_msg(const nlohmann::json& body);

// The records of a valid after-sales page: `data` → `items`. Throws when `data` is
// not an object or `items` not an array.
nlohmann::json after_sales_items(const nlohmann::json& body);

// The parts of a valid intercept page, each read where the paging uses it, so
// that a page size no step needs costs nothing: `data` → `list` (throws when
// `data` is not an object or `list` not an array), `total` (0 when missing) and
// `pageSize` (10 when missing; both throw when not whole numbers, null included).
nlohmann::json intercept_list(const nlohmann::json& body);
std::int64_t intercept_total(const nlohmann::json& body);
std::int64_t intercept_page_size(const nlohmann::json& body);

struct InterceptPage {
    nlohmann::json list;     // array of records
    std::int64_t total = 0;  // records in the whole list
    std::int64_t page_size = 10;
};
// `data` → `list`, `total` (0 when missing) and `pageSize` (10 when missing) of a
// valid intercept page. Throws when `data` is not an object, `list` not an array,
// or `total` / `pageSize` not whole numbers.
InterceptPage intercept_page(const nlohmann::json& body);

// The number of intercept pages: the ceiling of total / page_size, or nothing
// when total is not positive (the count is then left as it was). Throws for a
// positive total with a page size that is not positive.
std::optional<std::int64_t> intercept_page_count(std::int64_t total, std::int64_t page_size);

// ---- Records ---------------------------------------------------------------

using Record = censhuo::BatchEntry;

struct InterceptRecord {
    Record entry;
    Field package_status;
    // Whether the status is set: false for a missing key, null, false, 0, "", []
    // or {}, whose text ("False", "[]", ...) is no status.
    bool package_status_set = false;
};

// The intercept collector's five parallel lists, and whether each status is set.
struct InterceptBatch {
    ReturnBatch batch;
    std::vector<Field> package_status;
    std::vector<bool> package_status_set;

    std::size_t size() const { return batch.size(); }
    void add(const InterceptRecord& r);
    // Whether status i is set; for a batch filled without the flags, judged by
    // the status itself (absent, "" or 0 is not set).
    bool status_set(std::size_t i) const;
};

// One element of `items`. Throws when it is not an object, when one of its
// objects `after_sale_info`, `order_info`, `text_part` (or the tags array, when
// it is read) has another type, and when a set `apply_time` cannot be converted.
Record map_after_sales_record(const nlohmann::json& record);

// One element of `list`. A set `interceptedTime` that cannot be converted, and a
// time that is not set, give `now()`. Throws when the record is not an object or
// `strategyDesc` holds something other than text.
InterceptRecord map_intercept_record(const nlohmann::json& record,
                                     const std::function<std::string()>& now = now_text);

// Local time of a Unix time in seconds given as a JSON number, "%Y-%m-%d %H:%M:%S".
// Throws for a non-number and for a time whose local year has not four digits.
std::string local_time_text(const nlohmann::json& seconds);

// ---- Reason and package status ----------------------------------------------

// The interception reason up to the first full-width comma (or, only when there
// is none, the first ASCII comma), Unicode white space trimmed; "" for no text.
std::string extract_reason(const std::optional<std::string>& text);

// True when the status holds "揽收", "已揽" or "揽件" (plain substring tests, so
// "待揽收" counts as picked up). Prints one line either way; a status that is not
// set prints the "包裹状态为空" line. A status that is a number is judged by its
// digits. Without `status_set`, an absent, empty or 0 status is not set; with it,
// the record's own reading decides (so a status false, [] or {} is empty too).
bool check_package_picked(const Field& package_status, const Field& order_no);
bool check_package_picked(const Field& package_status, const Field& order_no, bool status_set);

} // namespace censhuo::dy_caiji02
