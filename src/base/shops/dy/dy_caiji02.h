#pragma once
// Douyin collectors (returned parcels of after-sales cases, intercepted
// packages) and the collection run that logs in, collects both lists on the
// login tab, keeps the picked-up intercepts, uploads and cleans up.

#include "base/browser/browser_page.h"
#include "base/run/collection_outcome.h"
#include "base/run/platform_run.h"
#include "base/shops/dy/dy_records.h"
#include "base/modules/module_entries.h"
#include "base/backoffice/return_batch.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace censhuo::dy_caiji02 {

// ---- Collectors ------------------------------------------------------------

// Both navigate the logged-in tab to their list page themselves; the run gives
// them the same tab. A failure of an entry step (navigation, listener, reload)
// passes to the caller (the run counts that list lost and goes on); a failure
// inside the paging loop ends the loop. tally, when given, learns which pages
// were read and which failed (a refused reply, a missing response, or a failure
// that ends the loop), and for intercepts the reported total and the records
// read when the paging ended by its own rules.
ReturnBatch collect_after_sales_data(BrowserPage& tab, collection::ListTally* tally = nullptr);
// The four lists plus each package's status.
InterceptBatch collect_intercept_data(BrowserPage& tab, collection::ListTally* tally = nullptr);

// ---- Collection run --------------------------------------------------------

// What the run calls outside this module. The defaults are the real
// uploader, login, collectors and service browser; tests replace single members.
struct RunDeps : run::ServiceDeps {
    std::function<std::shared_ptr<BrowserPage>(const std::string&, const std::string&)> login_dy;
    std::function<ReturnBatch(BrowserPage&, collection::ListTally&)> collect_after_sales;
    std::function<InterceptBatch(BrowserPage&, collection::ListTally&)> collect_intercept;
};
RunDeps default_deps();

// Every after-sales record, then the intercepted packages that the carrier has
// picked up, with the merge's lines, statistics, preview and reason counts. The
// outcome, when given, learns how many records the run keeps, and its lines
// (failed pages, a stand-in shop name) close the statistics block.
ReturnBatch merge_and_report(const ReturnBatch& after_sales, const InterceptBatch& intercepts,
                             collection::CollectionOutcome* outcome = nullptr);

// One whole collection with how it went (base/run/platform_run.h).
using RunReport = run::RunReport;
RunReport run_collection(const RunDeps& deps, const std::string& username, const std::string& password,
                         const std::string& vorn_username = "", const std::string& vorn_password = "");

// One whole collection. Nothing (four absent values) when the login failed.
RunResult load_accounts(const std::string& username, const std::string& password,
                        const std::string& vorn_username = "", const std::string& vorn_password = "");
RunResult load_accounts_with(const RunDeps& deps, const std::string& username, const std::string& password,
                             const std::string& vorn_username = "", const std::string& vorn_password = "");

// The entry the Douyin account window calls: load_accounts, unchanged.
RunResult dyopen(const std::string& account, const std::string& password, const std::string& vorn_username = "",
                 const std::string& vorn_password = "");

// The command-line entry (argv[0] is the command that started the collector).
// Its exit status is the run's (collection::kExit...): non-zero when the login or
// the upload failed or the collection is incomplete.
int main_entry(int argc, char** argv);

} // namespace censhuo::dy_caiji02
