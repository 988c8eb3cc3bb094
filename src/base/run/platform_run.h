#pragma once
// One collection run, the same for every platform: the received accounts, the
// merchant login, the run's safe points and its stop, the shop name, the lists,
// the upload and the end. What differs between the platforms comes in as hooks
// (PlatformRun): the login, what happens right after it, how the shop name is
// read, the lists with their merge and statistics, how a batch is uploaded, and
// whether the platform browser is closed at the end.
//
// The run's context (run_context.h) gives its stop and options; its outcome gives
// the command-line tool's exit status; its RunRecord writes the run history.

#include "base/browser/browser_page.h"
#include "base/backoffice/return_batch.h"
#include "base/history/run_history.h"
#include "base/run/collect_steps.h"
#include "base/run/collection_outcome.h"
#include "base/run/run_record.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace censhuo::run {

// One whole collection with how it went: the batch (nothing when the login
// failed) and the outcome whose exit status the command-line tool returns.
struct RunReport {
    RunResult batch;
    collection::CollectionOutcome outcome;
};

// The accounts a run receives.
struct RunAccounts {
    std::string username;
    std::string password;
    std::string vorn_username;
    std::string vorn_password;
};

// What the lists of a run gave.
struct CollectedLists {
    // Set when a stop request ended the lists: the run stops and hands `collected`
    // back; nothing is uploaded.
    bool stopped = false;
    // Every record collected so far (what a stop hands back).
    ReturnBatch collected;
    // The batch the run uploads (after the platform's merge and filter).
    ReturnBatch batch;
    // The per-list counts the run history keeps (absent: the list was not reached).
    std::optional<std::size_t> first_list;
    std::optional<std::size_t> second_list;
};

// The hooks of one platform's run. Made by platform_run() with what every
// platform gives; the platform then sets the rest.
struct PlatformRun {
    history::Platform platform;
    // "接收到的{account_label}账号: ..."
    std::string account_label;
    // "正在登录{name}商家后台...", "✅ {name}浏览器已关闭", ...
    std::string name;

    std::function<void(const std::string&, const std::string&)> set_vorn_account;
    std::function<std::shared_ptr<BrowserPage>(const std::string&, const std::string&)> login;
    // Right after a successful login, on the logged-in page; false when a stop
    // request ended it (a safe point). Unless a platform sets its own:
    // "登录成功，开始采集数据..." and a safe point.
    std::function<bool(BrowserPage&)> after_login;
    std::function<collect::ShopName(BrowserPage&)> read_shop_name;
    // The lists, their merge and the statistics block; a stop between two lists
    // sets `stopped`.
    std::function<CollectedLists(BrowserPage&, collection::CollectionOutcome&, collect::RunRecord&,
                                 const collect::ShopName&)>
        collect_lists;
    // The upload of a batch; also called for an empty batch when
    // `upload_empty_batch` is set, else `nothing_to_upload` is said.
    std::function<collection::UploadState(const ReturnBatch&, const collect::ShopName&, collect::RunRecord&)>
        upload;
    bool upload_empty_batch = false;
    std::string nothing_to_upload;
    // Step "close the vorn browser"; empty when the platform's run uses no service
    // browser.
    std::function<void()> close_vorn_browser;
    // The run ends with the platform browser still open (for the operator).
    bool leaves_browser_open = false;
};

// A platform's run with its name ("拼多多"), the label of its account line ("pdd"),
// its login and where the vorn account goes.
PlatformRun platform_run(history::Platform platform, std::string account_label, std::string name,
                         std::function<void(const std::string&, const std::string&)> set_vorn_account,
                         std::function<std::shared_ptr<BrowserPage>(const std::string&, const std::string&)> login);

// The upload as most platforms make it: through the run record (which leaves out
// what the back office took before, when the caller chose so) and the given call.
std::function<collection::UploadState(const ReturnBatch&, const collect::ShopName&, collect::RunRecord&)>
record_upload(collect::UploadCall process_page_data);

// What a platform whose batch goes to the back office through the service
// browser (Pinduoduo, Douyin) takes from outside; tests hand their own.
struct ServiceDeps {
    std::function<void(const std::string&, const std::string&)> set_vorn_account;
    std::function<void(const std::string&)> set_shop_name;
    // The uploader's result, whether a failed upload may have gone in anyway, and
    // the counts its result page showed.
    std::function<collection::UploadReport(const ReturnBatch&)> process_page_data;
    // Step "close the vorn browser": looks the service browser module up by name.
    std::function<void()> close_vorn_browser;
};
// The uploader's calls and the service browser as the program has them.
ServiceDeps default_service_deps();

// Such a platform's run: its names, where its shop name is read, and the line
// said when nothing is left to send.
struct ServicePlatform {
    history::Platform platform;
    std::string account_label;
    std::string name;
    std::string shop_name_xpath;
    std::string shop_prefix; // the stand-in shop name's prefix ("pdd", "dy")
    std::string nothing_to_upload;
};
using ListsFn = std::function<CollectedLists(BrowserPage&, collection::CollectionOutcome&)>;
PlatformRun service_platform_run(
    const ServicePlatform& platform, const ServiceDeps& deps,
    std::function<std::shared_ptr<BrowserPage>(const std::string&, const std::string&)> login, ListsFn lists);

RunReport run_collection(const PlatformRun& platform, const RunAccounts& accounts);

// A collection tool's command line: "<用户名> <密码> [vorn用户名] [vorn密码]" runs
// with those accounts; with fewer arguments it says how it is used
// ("使用方法: {argv[0], else command} <用户名> <密码> [vorn用户名] [vorn密码]", the
// notes, "测试模式...") and runs with the test settings. Returns the run's exit status.
int run_from_command_line(int argc, char** argv, const std::string& command, const std::vector<std::string>& notes,
                          const std::function<RunReport(const RunAccounts&)>& run);

} // namespace censhuo::run
