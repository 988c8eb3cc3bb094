#pragma once
// How one collection run went beyond its records: the pages each list tried and
// lost, a stand-in shop name, the login and the upload. A run keeps one
// CollectionOutcome, prints its lines in the statistics and before its closing
// banner, and its command-line tool exits with exit_status(), so that a partial
// or failed run never reads like a complete one and an empty shop never reads
// like a run in which every page failed.
//
// No browser, no uploader: the Pinduoduo, Douyin and Taobao runs feed it the same way.

#include "base/backoffice/return_batch.h"

#include <cstddef>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace censhuo::collection {

// The pages one collector's paging met. A page whose reply was refused or could
// not be read, or a failure that ended the paging, counts as a failed page.
// A list whose replies report their total and whose paging ended without a
// failed page also tells how many records it read: fewer than the total is an
// incomplete list too (the paging stopped early, by its page count or a missing
// button), not a complete one.
struct ListTally {
    int pages_tried = 0;
    int pages_failed = 0;
    std::optional<std::int64_t> reported_total;
    std::size_t records_read = 0;
    void page_read() { ++pages_tried; }
    void page_failed()
    {
        ++pages_tried;
        ++pages_failed;
    }
    void records_counted(std::int64_t total, std::size_t read)
    {
        reported_total = total;
        records_read = read;
    }
    // Fewer records read than the list reported, on paging that met no failed page.
    bool short_read() const
    {
        return pages_failed == 0 && reported_total && *reported_total > 0 &&
               static_cast<std::uint64_t>(records_read) < static_cast<std::uint64_t>(*reported_total);
    }
};

enum class UploadState {
    not_run,   // nothing to upload (or no upload step)
    done,      // the uploader confirmed the import
    failed,    // refused, or nothing was sent
    uncertain, // the batch was sent but its result could not be read
};

// What one uploader call came to, as a run sees it: the uploader's result
// (absent and false both fail) and whether the batch may have gone in anyway.
struct UploadReport {
    std::optional<bool> result;
    bool maybe_imported = false;
    // The back office's success and failure counts as its result page showed them
    // (digits); absent when the page gave none.
    std::optional<std::string> success_count;
    std::optional<std::string> failure_count;
    UploadReport(std::optional<bool> r = std::nullopt, bool maybe = false) : result(r), maybe_imported(maybe) {}
    UploadState state() const;
    // The batch reached the import: counts were read, or it may have gone in.
    bool submitted() const { return success_count || failure_count || state() != UploadState::failed; }
};

// Exit statuses of the command-line collectors. When several apply, the first of
// not collected, login, uncertain upload, failed upload, incomplete collection wins.
// 5 and 6 belong to censhuo_collect (a person is needed; nothing to run).
inline constexpr int kExitOk = 0;
inline constexpr int kExitLoginFailed = 1;
inline constexpr int kExitUploadFailed = 2;
inline constexpr int kExitUploadUncertain = 3;
inline constexpr int kExitIncomplete = 4;
// The shop was left alone: another workstation holds its lease, the shared
// database could not be asked, or the lease was lost before the upload.
inline constexpr int kExitNotCollected = 7;

class CollectionOutcome {
public:
    void login_failed() { login_failed_ = true; }
    // The shop is not collected (or its batch not uploaded) for this reason.
    void not_collected(std::string reason) { not_collected_ = std::move(reason); }
    const std::optional<std::string>& not_collected() const { return not_collected_; }
    // A collector returned; name is the list's name as the statistics show it.
    void list_collected(const std::string& name, const ListTally& tally);
    // A collector never returned (its tab did not open, its entry step failed):
    // not one page of it was read, which counts as one failed page.
    void list_lost(const std::string& name);
    // The shop name could not be read and this stand-in goes out with the records.
    void placeholder_shop_name(const std::string& name) { placeholder_ = name; }
    void upload(UploadState state) { upload_ = state; }
    // How many records the run kept. A run that says so gets the summary of a
    // batch that was not uploaded when no upload step ran (no upload operation
    // offered), and keeps the line of a run whose every page failed for runs
    // that came back with nothing.
    void records_kept(std::size_t n) { records_ = n; }
    // Every record kept was left out of the upload because the back office took
    // it in an earlier run: nothing to upload, not a batch kept back.
    void uploaded_before() { uploaded_before_ = true; }

    int pages_tried() const;
    int pages_failed() const;
    // A list read fewer records than it reported.
    bool short_read() const;
    bool incomplete() const { return pages_failed() > 0 || short_read(); }
    // Pages were tried and every one of them failed.
    bool every_page_failed() const { return pages_tried() > 0 && pages_failed() == pages_tried(); }
    // Every page failed and no record came back (a failed page may have kept
    // the records read before its failure): the case that could pass for an
    // empty shop.
    bool nothing_came_back() const { return every_page_failed() && records_.value_or(0) == 0; }
    const std::optional<std::string>& placeholder_shop_name() const { return placeholder_; }
    UploadState upload() const { return upload_; }

    // Lines for the end of the statistics block; none when nothing is amiss.
    std::vector<std::string> statistics_lines() const;
    // One line that sums the run up, printed after the clean-up.
    std::string summary_line() const;
    // The summary without its mark and "采集结果：", as the run history keeps it.
    std::string result_text() const;
    int exit_status() const;

private:
    struct List {
        std::string name;
        ListTally tally;
    };
    std::string failed_pages_detail() const;
    // "拦截件列表共 9 条，只采集到 4 条" for each list that read fewer than it reported.
    std::vector<std::string> short_read_details() const;

    bool login_failed_ = false;
    std::optional<std::string> not_collected_;
    std::vector<List> lists_;
    std::optional<std::string> placeholder_;
    UploadState upload_ = UploadState::not_run;
    std::optional<std::size_t> records_;
    bool uploaded_before_ = false;
};

} // namespace censhuo::collection

namespace censhuo::collect {

// The uploader call as a run makes it: its result, and whether the batch may have
// gone in although the result could not be read.
using UploadCall = std::function<collection::UploadReport(const ReturnBatch&)>;

} // namespace censhuo::collect
