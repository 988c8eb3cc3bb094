#include "base/run/run_record.h"

#include "base/run/collect_steps.h"

#include "base/util/console.h"
#include "base/history/skip_uploaded.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

namespace censhuo::collect {

namespace {

std::optional<std::int64_t> import_count(const std::optional<std::string>& digits)
{
    return digits ? history::count_from_text(*digits) : std::nullopt;
}

std::optional<std::int64_t> list_count(std::optional<std::size_t> n)
{
    return n ? std::optional<std::int64_t>(static_cast<std::int64_t>(*n)) : std::nullopt;
}

} // namespace

RunRecord::RunRecord(history::Platform platform, const std::string& shop_account, const std::string& vorn_account,
                     const std::filesystem::path& database)
    : vorn_account_(vorn_account), options_(run::current().options), exceptions_at_start_(std::uncaught_exceptions())
{
    const QDateTime started = QDateTime::currentDateTime();
    try {
        history_ = database.empty() ? history::RunHistory::open_configured()
                                    : std::make_unique<history::RunHistory>(database);
        run_ = history_->start_run({platform, shop_account, vorn_account, started});
    } catch (const std::exception& e) {
        give_up(e.what());
    }
}

RunRecord::~RunRecord()
{
    if (finished_ || !history_)
        return;
    // A failure that left the run; anything else that ends it early says so itself.
    const bool failed = std::uncaught_exceptions() > exceptions_at_start_;
    try {
        history::RunEnd end;
        end.finished = QDateTime::currentDateTime();
        end.upload = upload_;
        end.result = failed ? "采集异常中止" : "采集未正常结束";
        history_->finish_run(run_, end);
    } catch (const std::exception&) {
        // Nothing more can be said while a failure is on its way out; the run stays "未完成".
    }
}

template <class F>
void RunRecord::guard(F&& step)
{
    if (!history_)
        return;
    try {
        step();
    } catch (const std::exception& e) {
        give_up(e.what());
    }
}

void RunRecord::give_up(const std::string& what)
{
    const std::unique_ptr<history::RunHistory> history = std::move(history_);
    const bool skip_lost = options_.skip_uploaded && !decided_;
    console_line(std::string("⚠️ 本次采集不记入历史记录") + (skip_lost ? "，也不跳过已上传记录" : "") +
                 "（采集照常进行）: " + what);
    // A run left open would read as one whose process died; end it with the cause
    // when the database still takes a write (a refused batch leaves it working).
    if (!history || run_ == 0)
        return;
    try {
        history::RunEnd end;
        end.finished = QDateTime::currentDateTime();
        end.result = "历史记录不完整: " + what;
        history->finish_run(run_, end);
    } catch (const std::exception&) {
    }
}

void RunRecord::shop_name(const std::string& name)
{
    guard([&] { history_->set_shop_name(run_, name); });
}

collection::UploadState RunRecord::upload(const ReturnBatch& batch, const std::string& shop_name,
                                          const UploadCall& process_page_data)
{
    history::SkipDecision skip;
    if (options_.skip_uploaded && history_) {
        bool decided = false;
        guard([&] {
            skip = history::decide_skip(*history_, history::batch_lines(batch, shop_name), vorn_account_);
            decided = true;
        });
        decided_ = true;
        if (decided)
            console_line(skip.log_line());
    }
    const bool any_skipped = skip.count > 0;
    // The records go in before the upload starts, so a run that dies in the upload
    // still shows what it was sending.
    guard([&] { history_->add_records(run_, batch, shop_name, any_skipped ? skip.accepted : std::vector<bool>{}); });

    if (any_skipped && skip.all()) {
        console_line("全部记录此前均已上传，本次没有需要上传的数据");
        skipped_all_ = true;
        return collection::UploadState::not_run;
    }
    const ReturnBatch to_send = any_skipped ? history::remaining_records(batch, skip) : batch;
    std::optional<collection::UploadReport> report;
    const collection::UploadState state = upload_batch(to_send, [&](const ReturnBatch& b) {
        report = process_page_data(b);
        return *report;
    });
    if (report && report->submitted())
        upload_ = history::ImportCounts{import_count(report->success_count), import_count(report->failure_count)};
    return state;
}

void RunRecord::collected(const ReturnBatch& batch, const std::string& shop_name)
{
    if (batch.consistent()) {
        guard([&] { history_->add_records(run_, batch, shop_name); });
        return;
    }
    // A parse that stopped inside a record leaves its last fields missing; the
    // record is kept with them absent, as the run's own table shows them ("N/A").
    ReturnBatch padded = batch;
    const std::size_t n = std::max({batch.dingno.size(), batch.tuitime.size(), batch.kuaidino.size(),
                                    batch.tuireason.size()});
    for (auto* list : {&padded.dingno, &padded.tuitime, &padded.kuaidino, &padded.tuireason})
        list->resize(n);
    guard([&] { history_->add_records(run_, padded, shop_name); });
}

void RunRecord::submitted(const collection::UploadReport& report)
{
    if (report.submitted())
        upload_ = history::ImportCounts{import_count(report.success_count), import_count(report.failure_count)};
}

void RunRecord::finish(std::optional<std::size_t> after_sales, std::optional<std::size_t> intercept,
                       const std::string& result)
{
    if (finished_)
        return;
    finished_ = true;
    guard([&] {
        history::RunEnd end;
        end.finished = QDateTime::currentDateTime();
        end.after_sales_count = list_count(after_sales);
        end.intercept_count = list_count(intercept);
        end.upload = upload_;
        end.result = result;
        history_->finish_run(run_, end);
    });
}

} // namespace censhuo::collect
