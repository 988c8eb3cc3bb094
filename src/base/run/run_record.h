#pragma once
// A collection run as the run history keeps it. Every platform's run makes one
// RunRecord when it starts and calls it at fixed points: the shop name, the upload
// step (or, for a run that uploads nothing, its collected records) and the end.
// The record holds the start and end time, platform, shop account, shop name,
// per-list counts, the back office's counts, the result, and every record with the
// line that was (or would have been) sent for it.
//
// The upload step also leaves out, when the caller chose so, the records whose
// upload line the back office already took in an earlier run.
//
// The history never fails or stops a collection: the first failure of the
// database prints one line, and the run goes on without its history.

#include "base/run/collection_outcome.h"
#include "base/run/run_context.h"
#include "base/backoffice/return_batch.h"
#include "base/history/run_history.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace censhuo::collect {

class RunRecord {
public:
    // Starts the run in the history at `database` (empty: the configured history,
    // RunHistory::open_configured()),
    // with the options current on this thread (run::current().options).
    RunRecord(history::Platform platform, const std::string& shop_account, const std::string& vorn_account,
              const std::filesystem::path& database = {});
    // A run left without finish() (a failure that left the run) is ended as "采集异常中止".
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // The shop name the run's upload lines carry.
    void shop_name(const std::string& name);

    // The upload step of a batch that holds records: records every record with its
    // line for shop_name; with skipping on, prints "已跳过 {k} 条已上传记录" and
    // leaves those records out; uploads the rest through upload_batch (nothing when
    // every record was left out, which it says). Returns how the upload went
    // (not_run when nothing was left to send).
    collection::UploadState upload(const ReturnBatch& batch, const std::string& shop_name,
                                   const UploadCall& process_page_data);

    // Records of a run that offers them to no upload step here (appended in order).
    // A batch whose lists differ in length is kept with the missing values absent.
    void collected(const ReturnBatch& batch, const std::string& shop_name);
    // The batch of collected() went to an upload outside upload(); its report.
    void submitted(const collection::UploadReport& report);

    // Ends the run: the per-list counts (absent when a list was never reached)
    // and the result as the run sums itself up.
    void finish(std::optional<std::size_t> after_sales, std::optional<std::size_t> intercept,
                const std::string& result);

    // upload() left every record out: the back office took them all before.
    bool skipped_all() const { return skipped_all_; }

    // Whether the history still records this run (false after a failure).
    bool recording() const { return history_ != nullptr; }
    // The run's id in the history (0 when it could not be started).
    std::int64_t run_id() const { return run_; }

private:
    template <class F>
    void guard(F&& step);
    // Prints the one line, stops recording, and ends the run if it can.
    void give_up(const std::string& what);

    std::unique_ptr<history::RunHistory> history_;
    std::int64_t run_ = 0;
    std::string vorn_account_;
    collection::RunOptions options_;
    bool decided_ = false; // the skip decision has been taken
    bool finished_ = false;
    bool skipped_all_ = false;
    std::optional<history::ImportCounts> upload_;
    int exceptions_at_start_ = 0;
};

} // namespace censhuo::collect
