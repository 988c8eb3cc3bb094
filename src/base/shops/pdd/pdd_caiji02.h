#pragma once
// Pinduoduo collectors (after-sales returns, intercepted packages) and the
// collection run that logs in, collects both lists, uploads and cleans up.

#include "base/browser/browser_page.h"
#include "base/run/collection_outcome.h"
#include "base/run/platform_run.h"
#include "base/shops/pdd/pdd_records.h"
#include "base/modules/module_entries.h"
#include "base/backoffice/return_batch.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace censhuo::pdd_caiji02 {

// ---- Collectors ------------------------------------------------------------

// Both take a logged-in tab that already shows the list page; the listener
// stays started when they return. tally, when given, learns which pages were
// read and which failed.
ReturnBatch collect_after_sales_data(BrowserPage& tab,
                                     const std::string& collect_type_name = "售后数据",
                                     collection::ListTally* tally = nullptr);
ReturnBatch collect_intercept_data(BrowserPage& tab,
                                   const std::string& collect_type_name = "拦截件数据",
                                   collection::ListTally* tally = nullptr);

// ---- Collection run --------------------------------------------------------

// What the run calls outside this module. The defaults are the real
// uploader, login and service browser; tests replace single members.
struct RunDeps : run::ServiceDeps {
    std::function<std::shared_ptr<BrowserPage>(const std::string&, const std::string&)> login_pdd;
    std::function<ReturnBatch(BrowserPage&, collection::ListTally&)> collect_after_sales;
    std::function<ReturnBatch(BrowserPage&, collection::ListTally&)> collect_intercept;
};
RunDeps default_deps();

// One whole collection with how it went (base/run/platform_run.h).
using RunReport = run::RunReport;
RunReport run_collection(const RunDeps& deps, const std::string& username, const std::string& password,
                         const std::string& vorn_username = "", const std::string& vorn_password = "");

// One whole collection. Nothing (four absent values) when the login failed.
RunResult load_accounts(const std::string& username, const std::string& password,
                        const std::string& vorn_username = "", const std::string& vorn_password = "");

// The entry the Pinduoduo account window calls: load_accounts, unchanged.
RunResult pddopen(const std::string& account, const std::string& password,
                  const std::string& vorn_username = "", const std::string& vorn_password = "");

// The command-line entry (argv[0] is the command that started the collector).
// Its exit status is the run's (collection::kExit...): non-zero when the login or
// the upload failed or the collection is incomplete.
int main_entry(int argc, char** argv);

using RunEntry = entries::RunEntry;

} // namespace censhuo::pdd_caiji02
