// The outcome of a collection run: which lines a run adds to its statistics and
// ends with, and the exit status its command-line tool returns.
#include "base/run/collection_outcome.h"

#include <gtest/gtest.h>

#include <functional>

using namespace censhuo::collection;

namespace {

// Replays one call per page, so a case states its tally as two counts: pages(2, 1) is two pages
// read and one failed. No record total is set here; a case that needs one calls records_counted
// itself.
ListTally pages(int read, int failed)
{
    ListTally t;
    for (int i = 0; i < read; ++i)
        t.page_read();
    for (int i = 0; i < failed; ++i)
        t.page_failed();
    return t;
}

} // namespace

TEST(CollectionOutcome, LinesAndExitStatusOfEachKindOfRun)
{
    // run replays the events of one collection on a fresh outcome. The other fields are what must
    // come out: statistics holds the exact lines in order, so an empty list demands that the run
    // adds none.
    struct Case {
        const char* name;
        std::function<void(CollectionOutcome&)> run;
        std::vector<std::string> statistics;
        std::string summary;
        int exit_status;
    };
    const std::vector<Case> cases = {
        {"complete and uploaded",
         [](CollectionOutcome& o) {
             o.list_collected("售后数据", pages(3, 0));
             o.list_collected("拦截件数据", pages(2, 0));
             o.upload(UploadState::done);
         },
         {}, "✅ 采集结果：数据完整，已全部上传", kExitOk},
        {"empty shop: every page read, nothing to upload",
         [](CollectionOutcome& o) {
             // Both lists were read without a failure and no upload is reported. That alone
             // separates this case from the one above: with upload(done) the same clean lists
             // would be summed up as uploaded.
             o.list_collected("售后数据", pages(1, 0));
             o.list_collected("拦截件数据", pages(1, 0));
         },
         {}, "✅ 采集结果：没有需要上传的数据", kExitOk},
        {"one failed page, upload done",
         [](CollectionOutcome& o) {
             o.list_collected("售后数据", pages(2, 1));
             o.list_collected("拦截件数据", pages(2, 0));
             o.upload(UploadState::done);
         },
         {"⚠️ 本批数据不完整：1 页采集失败（售后数据 1 页）"}, "❌ 采集结果：本批数据不完整（1 页采集失败）",
         kExitIncomplete},
        {"a list whose tab never opened",
         [](CollectionOutcome& o) {
             // A lost list has no tally to hand over, yet it counts as one failed page. With the
             // one failed page of the second list that makes the 2 in the expected line.
             o.list_lost("售后数据");
             o.list_collected("拦截件数据", pages(1, 1));
             o.upload(UploadState::done);
         },
         {"⚠️ 本批数据不完整：2 页采集失败（售后数据 1 页，拦截件数据 1 页）"},
         "❌ 采集结果：本批数据不完整（2 页采集失败）", kExitIncomplete},
        // Nothing came back, but not because the shop has nothing.
        {"every page failed",
         [](CollectionOutcome& o) {
             // 2 failed pages and 1 for the lost list make 3 tried. As no page was read, the
             // wording changes from a count of failures to "全部失败", and the line opens with ❌
             // instead of ⚠️.
             o.list_collected("售后数据", pages(0, 2));
             o.list_lost("拦截件数据");
         },
         {"❌ 本批数据不完整：尝试采集的 3 页全部失败（售后数据 2 页，拦截件数据 1 页），并不是店铺没有数据"},
         "❌ 采集结果：本批数据不完整（尝试采集的 3 页全部失败）", kExitIncomplete},
        // Paging that ended by its own rules before the reported total is no complete list.
        {"a list read short of its reported total",
         [](CollectionOutcome& o) {
             o.list_collected("售后数据", pages(2, 0));
             ListTally t = pages(1, 0);
             // The reported total comes first, the records read second: 9 and 4. No page failed,
             // so this gap is the one thing that makes the run incomplete.
             t.records_counted(9, 4);
             o.list_collected("拦截件数据", t);
             o.upload(UploadState::done);
         },
         {"⚠️ 本批数据不完整：拦截件数据列表共 9 条，只采集到 4 条"},
         "❌ 采集结果：本批数据不完整（拦截件数据列表共 9 条，只采集到 4 条）", kExitIncomplete},
        {"every record of the reported total read",
         [](CollectionOutcome& o) {
             ListTally t = pages(3, 0);
             // 9 of 9: equal counts add no statistics line, so the outcome is the same as for a
             // list without a reported total.
             t.records_counted(9, 9);
             o.list_collected("拦截件数据", t);
             o.upload(UploadState::done);
         },
         {}, "✅ 采集结果：数据完整，已全部上传", kExitOk},
        {"upload failed on a complete batch",
         [](CollectionOutcome& o) {
             o.list_collected("售后数据", pages(1, 0));
             // The failed upload shows in the summary and the exit status but not in the
             // statistics, which stay empty because the data itself is complete.
             o.upload(UploadState::failed);
         },
         {}, "❌ 采集结果：数据上传失败", kExitUploadFailed},
        {"upload uncertain wins over failed pages",
         [](CollectionOutcome& o) {
             o.list_collected("售后数据", pages(1, 1));
             // The exit status can name just one problem and the uncertain upload takes it, while
             // the summary still tells both, the failed page first.
             o.upload(UploadState::uncertain);
         },
         {"⚠️ 本批数据不完整：1 页采集失败（售后数据 1 页）"},
         "❌ 采集结果：本批数据不完整（1 页采集失败）；上传结果无法确认，请先在 vorn 后台核对，再决定是否重新上传",
         kExitUploadUncertain},
        {"placeholder shop name on a good run",
         [](CollectionOutcome& o) {
             // Reported before the lists here, yet its clause closes the summary: the order of the
             // text does not follow the order of the calls. The exit status stays kExitOk; only
             // the mark changes from ✅ to ⚠️.
             o.placeholder_shop_name("生意好");
             o.list_collected("售后数据", pages(1, 0));
             o.upload(UploadState::done);
         },
         {"⚠️ 未能读取店铺名称，本批数据使用占位店铺名称“生意好”"},
         "⚠️ 采集结果：数据完整，已全部上传；使用占位店铺名称“生意好”", kExitOk},
        {"placeholder shop name beside a failed upload",
         [](CollectionOutcome& o) {
             o.placeholder_shop_name("pdd");
             o.list_collected("售后数据", pages(1, 0));
             o.upload(UploadState::failed);
         },
         {"⚠️ 未能读取店铺名称，本批数据使用占位店铺名称“pdd”"}, "❌ 采集结果：数据上传失败；使用占位店铺名称“pdd”",
         kExitUploadFailed},
        // A run without an upload operation keeps its records: not an empty shop.
        {"complete, records kept, no upload step",
         [](CollectionOutcome& o) {
             o.list_collected("售后数据", pages(1, 0));
             // The count given here is what the summary reports, and it keeps the run from being
             // summed up as a shop with nothing to upload.
             o.records_kept(9);
         },
         {}, "✅ 采集结果：数据完整，共 9 条，未上传到 vorn 系统", kExitOk},
        {"the one page of a list without an upload step failed",
         [](CollectionOutcome& o) {
             o.list_collected("售后数据", pages(0, 1));
             // Zero records together with a failed page must read as a failure, not as an empty
             // shop.
             o.records_kept(0);
             o.placeholder_shop_name("生意好");
         },
         {"❌ 本批数据不完整：尝试采集的 1 页全部失败（售后数据 1 页），并不是店铺没有数据",
          "⚠️ 未能读取店铺名称，本批数据使用占位店铺名称“生意好”"},
         "❌ 采集结果：本批数据不完整（尝试采集的 1 页全部失败）；使用占位店铺名称“生意好”", kExitIncomplete},
        // Its one page failed part-way: the records read before the failure came back.
        {"the one page failed after some records",
         [](CollectionOutcome& o) {
             o.list_collected("售后数据", pages(0, 1));
             // The tally equals that of the case above, one failed page and none read. The 4
             // records kept are what turns "全部失败" into a plain count of failed pages.
             o.records_kept(4);
         },
         {"⚠️ 本批数据不完整：1 页采集失败（售后数据 1 页）"}, "❌ 采集结果：本批数据不完整（1 页采集失败）",
         kExitIncomplete},
        {"login failed", [](CollectionOutcome& o) { o.login_failed(); }, {}, "❌ 采集结果：商家后台登录失败",
         kExitLoginFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new outcome for every case, since the calls add up inside it and would leak into the
        // next one.
        CollectionOutcome o;
        c.run(o);
        EXPECT_EQ(o.statistics_lines(), c.statistics);
        EXPECT_EQ(o.summary_line(), c.summary);
        EXPECT_EQ(o.exit_status(), c.exit_status);
    }
}

// The runs test the uploader's result for truth; a failed call whose batch was
// sent is uncertain, never plainly failed.
TEST(CollectionOutcome, UploadReportReadsTheUploadersResult)
{
    // result has three states: true, false, and empty when the uploader gave no answer.
    struct Case {
        std::optional<bool> result;
        bool maybe_imported;
        UploadState state;
    };
    // The table covers all six combinations. A true result is done whatever the flag says. False
    // and empty are treated alike: failed without the flag, uncertain with it.
    const Case cases[] = {
        {true, false, UploadState::done},          {false, false, UploadState::failed},
        {std::nullopt, false, UploadState::failed}, {false, true, UploadState::uncertain},
        {std::nullopt, true, UploadState::uncertain}, {true, true, UploadState::done},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UploadReport(c.result, c.maybe_imported).state(), c.state);
}
