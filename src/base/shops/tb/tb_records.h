#pragma once
// Taobao refund disputes as batch entries, and the final table of the Taobao
// collector, with no browser, so both are tested on their own.

#include "base/util/console.h"
#include "base/backoffice/return_batch.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace censhuo::tb_caiji02 {

// Where progress lines go (the console unless a test listens).
using LineSink = std::function<void(std::string_view)>;

// ---- Disputes ------------------------------------------------------------------

// The captured list body as four lists: order numbers (dingno), the back end's
// application time texts (tuitime), descriptions of the buyer's return shipment
// (kuaidino) and reasons with the item count (tuireason), one entry per dispute
// in the order of the response. Prints one block of lines per dispute.
//
// A failure (a dispute that is not an object, a list that is not an array, a
// part of a dispute in another shape than the reply's: null, "", 0 or [] for
// disputeHeaderVO, disputeBodyVO, reasonInfo, logisticInfo, statusInfo or a
// component's params, and null, "", 0 or {} for numbers or components) prints
// "解析数据时出错: ..." with a trace on the error stream and returns what was
// appended before it, so the record being parsed may lack its last fields and
// the disputes after it are not read. A missing part reads as empty. The list's
// own path (data → resultData → disputeGridInfoVO) and a component's children
// count only when set: null there is no list, or no children.
ReturnBatch parse_refund_data(const nlohmann::json& data, const LineSink& out = console_line);

// The same parse, and whether it read every dispute of the list (false after
// the failure line above).
struct ParsedDisputes {
    ReturnBatch batch;
    bool complete = true;
};
ParsedDisputes parse_disputes(const nlohmann::json& data, const LineSink& out = console_line);

// True when the gateway refused the call: a "ret" list none of whose entries
// starts with "SUCCESS" (busy, session expired, ...). Such a reply holds no
// list, so its lack of disputes says nothing about the shop.
bool reply_refused(const nlohmann::json& body);

// The pieces of the logistics description, exposed for tests.
// Every "<...>" with at least one character inside removed.
std::string strip_tags(std::string_view html);
// Character references decoded: &#NNN;, &#xHH; and the common named ones; an
// unknown name stays as it is.
std::string decode_entities(std::string_view text);
// Unicode white space (full-width blank and no-break space included) removed at both ends.
std::string trim_space(std::string_view text);
// The text of the first <span style="color: #111111">...</span> that does not
// cross a line break, entities decoded; nothing when there is none.
std::optional<std::string> return_status(std::string_view html);
// The description made of a balloon text: tags removed, entities decoded, trimmed.
std::string logistics_text(std::string_view html);

// The reason of one dispute from its reasonInfo values (each as read, nothing
// for null): refundReason, followed by " (件数: N)" when count is set and is not
// the text "1"; else reasonContractType; else "未知原因", both without a count.
std::string reason_text(const std::optional<nlohmann::json>& refund_reason,
                        const std::optional<nlohmann::json>& count,
                        const std::optional<nlohmann::json>& contract_type);

// ---- Final table ---------------------------------------------------------------

// Number of code points of a UTF-8 text.
std::size_t code_points(std::string_view text);
// The text padded with blanks to width code points; a longer text is not cut.
std::string pad_cell(std::string_view text, std::size_t width);

// Column widths and header of the table, in order.
inline constexpr std::size_t kColumnWidths[5] = {4, 20, 20, 30, 30};
inline constexpr const char* kColumnHeaders[5] = {"序号", "订单编号", "申请时间", "售后原因及件数", "买家退货快递信息"};

// One table line: five cells, each padded to its column, joined by one blank.
std::string table_line(const std::vector<std::string>& cells);

// The lines the command-line entry prints after a run: statistics (each count is
// its own list's length, then outcome_lines: failed pages, a stand-in shop name),
// then, when there are orders, the table with one row per order number; a cell
// of a list shorter than the order list is "N/A".
std::vector<std::string> final_report(const ReturnBatch& batch, const std::vector<std::string>& outcome_lines = {});

} // namespace censhuo::tb_caiji02
