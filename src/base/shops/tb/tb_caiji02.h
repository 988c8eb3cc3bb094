#pragma once
// Taobao refund collection: logs in, opens the refund list, selects the disputes
// that wait for the merchant to receive the goods ("待商家收货"), captures the
// first page of the dispute list response, parses it (collectors/tb_records.h)
// and offers the records to the uploader's batch operation, if it has one.

#include "base/browser/browser_page.h"
#include "base/run/collection_outcome.h"
#include "base/run/platform_run.h"
#include "base/shops/tb/tb_records.h"
#include "base/backoffice/return_batch.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace censhuo::tb_caiji02 {

// A batch operation of the uploader: order numbers, times, logistics
// descriptions, reasons; true when the upload went through.
using UploadFn = std::function<std::optional<bool>(std::vector<Field>, std::vector<Field>, std::vector<Field>,
                                                   std::vector<Field>)>;

// What the run calls outside this module. The defaults are the real uploader
// and login; tests replace single members.
struct RunDeps {
    std::function<void(const std::string&, const std::string&)> set_vorn_account;
    std::function<std::shared_ptr<BrowserPage>(const std::string&, const std::string&)> login_tb;
    std::function<void(const std::string&)> set_shop_name;
    // The uploader's "upload_batch", else its "upload_data", looked up by name;
    // empty when it offers neither.
    std::function<UploadFn()> find_upload;
};
RunDeps default_deps();

// One collection with how it went: the batch (nothing when the login gave no
// page) and the outcome whose exit status the command-line tool returns. The
// one captured list counts as one page: failed when no list response came, the
// gateway refused the call, or the parse failed. Nothing is uploaded unless the
// uploader offers a batch operation, so an upload that did not run is no
// failure. The platform browser is left open.
using RunReport = run::RunReport;
RunReport run_collection(const RunDeps& deps, const std::string& username, const std::string& password,
                         const std::string& vorn_username = "", const std::string& vorn_password = "");

// One collection. Nothing (four absent values) when the login gave no page.
// The platform browser is left open.
RunResult load_accounts(const std::string& username, const std::string& password,
                        const std::string& vorn_username = "", const std::string& vorn_password = "");

// The command-line entry (argv[0] is the command that started the collector):
// the run, then the final statistics and table, and the run's summary line. Its
// exit status is the run's (collection::kExit...): non-zero when the login
// failed or the collection is incomplete.
int main_entry(int argc, char** argv);

} // namespace censhuo::tb_caiji02
