/*
 * Typed keys for looking up functions in feature modules. A constant holds the module name and
 * entry name as data and the signature only in its template argument, from which Module::add and
 * Module::entry take the std::function type. The look-up needs exactly that type: an entry stored
 * under another signature comes back as an empty function, just like an absent one, and calling an
 * empty std::function throws std::bad_function_call.
 */
#pragma once
// Every entry that one module looks up in another by name, declared once with its
// signature. The module that registers an entry and the caller that looks it up
// both use the constant, so a changed signature fails to compile on both sides
// instead of failing at run time with "entry not found".

#include "base/backoffice/import_report.h"
#include "base/modules/module_registry.h"
#include "base/backoffice/return_batch.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace censhuo {

// A declaration is enough here because the signatures use the page only by reference or inside a
// shared_ptr; code that works on a page needs the full type.
class BrowserPage;
// Naming an incomplete type as a return type is allowed in a signature, but whoever registers or
// calls such an entry must include the full definition.
struct LaunchOptions;

namespace entries {

using Text = const std::string&;
using PagePtr = std::shared_ptr<BrowserPage>;
using LoginResult = std::pair<bool, PagePtr>;
using Lists = std::vector<Field>;
using Args = const std::vector<std::string>&;

// A collection run: shop account, password, vorn account, vorn password.
using RunEntry = RunResult(Text, Text, Text, Text);
// An account window: vorn account and password.
using AccountWindowEntry = void(std::string, std::string);

// ---- Platform windows --------------------------------------------------------
inline constexpr Entry<void()> tbopen{module_names::tb_caiji01, "tbopen"};
// pdd_run uses the entry name "pddopen" too, with another signature. The module name keeps them
// apart, since a Module has its own entry table.
inline constexpr Entry<AccountWindowEntry> pdd_window{module_names::pdd_caiji01, "pddopen"};
inline constexpr Entry<AccountWindowEntry> dy_window{module_names::dy_caiji01, "dyopen"};

// ---- Collectors ----------------------------------------------------------------
inline constexpr Entry<RunEntry> pdd_run{module_names::pdd_caiji02, "pddopen"};
// Has the same C++ type as pdd_run, so passing one constant in place of the other still compiles;
// only the entry name tells them apart.
inline constexpr Entry<RunEntry> pdd_load_accounts{module_names::pdd_caiji02, "load_accounts"};
// The page is passed by reference, so the caller keeps it alive for the whole call.
inline constexpr Entry<ReturnBatch(BrowserPage&, Text)> pdd_collect_after_sales{module_names::pdd_caiji02,
                                                                                "collect_after_sales_data"};
inline constexpr Entry<ReturnBatch(BrowserPage&, Text)> pdd_collect_intercept{module_names::pdd_caiji02,
                                                                              "collect_intercept_data"};

inline constexpr Entry<RunEntry> dy_run{module_names::dy_caiji02, "dyopen"};
inline constexpr Entry<RunEntry> dy_load_accounts{module_names::dy_caiji02, "load_accounts"};
// Takes no text argument, unlike the pdd entry of the same name, so a look-up with that
// two-parameter signature would come back empty here.
inline constexpr Entry<ReturnBatch(BrowserPage&)> dy_collect_after_sales{module_names::dy_caiji02, "collect_after_sales_data"};
inline constexpr Entry<std::string(Text)> dy_extract_reason{module_names::dy_caiji02, "extract_reason"};
inline constexpr Entry<bool(Text, Text)> dy_check_package_picked{module_names::dy_caiji02, "check_package_picked"};

inline constexpr Entry<RunEntry> tb_load_accounts{module_names::tb_caiji02, "load_accounts"};
// Works on JSON already in hand and needs no page; the forward declaration of json suffices until
// someone registers or calls it.
inline constexpr Entry<ReturnBatch(const nlohmann::json&)> tb_parse_refund_data{module_names::tb_caiji02, "parse_refund_data"};

// ---- Merchant logins -------------------------------------------------------------
inline constexpr Entry<PagePtr(Text, Text)> login_pdd{module_names::pdd_login, "login_pdd"};
inline constexpr Entry<int()> pdd_login_main{module_names::pdd_login, "main"};
inline constexpr Entry<PagePtr(Text, Text)> login_dy{module_names::dy_login, "login_dy"};
inline constexpr Entry<int()> dy_login_main{module_names::dy_login, "main"};
inline constexpr Entry<PagePtr(Text, Text)> login_tb{module_names::tb_login, "login_tb"};
inline constexpr Entry<int()> tb_login_main{module_names::tb_login, "main"};

// ---- Service browser (vornlogin02) -------------------------------------------------
inline constexpr Entry<void()> close_browser{module_names::vornlogin02, "close_browser"};
// Older service browsers offered only their browser; the run quits it itself.
inline constexpr Entry<PagePtr()> global_browser{module_names::vornlogin02, "_global_browser"};
// The two flags are adjacent and of the same type, so the compiler does not notice them being
// swapped. The result carries the success flag and the page separately, and its type allows a null
// page.
inline constexpr Entry<LoginResult(Text, Text, bool, bool)> vorn02_cli_login{module_names::vornlogin02, "cli_login"};
inline constexpr Entry<LoginResult(Text, Text, bool, bool)> vorn02_attempt_login{module_names::vornlogin02, "attempt_login"};
inline constexpr Entry<LoginResult()> vorn02_interactive_login{module_names::vornlogin02, "interactive_login"};
inline constexpr Entry<PagePtr(bool)> vorn02_get_or_create_browser{module_names::vornlogin02, "get_or_create_browser"};
inline constexpr Entry<LaunchOptions(bool)> vorn02_create_browser_options{module_names::vornlogin02, "create_browser_options"};
// The optional lets "no path" be told apart from an empty string.
inline constexpr Entry<std::optional<std::string>()> vorn02_get_chrome_path{module_names::vornlogin02, "get_chrome_path"};
inline constexpr Entry<nlohmann::json()> vorn02_load_browser_config{module_names::vornlogin02, "load_browser_config"};
// The callee gets the handle as const and cannot reset it; the caller's shared_ptr still owns the
// page object afterwards.
inline constexpr Entry<void(const PagePtr&)> vorn02_cleanup_page{module_names::vornlogin02, "cleanup_page"};
inline constexpr Entry<int(Args)> vorn02_main{module_names::vornlogin02, "main"};

// ---- Standalone service login (vornlogin) --------------------------------------------
inline constexpr Entry<LoginResult(Text, Text)> vorn_attempt_login{module_names::vornlogin, "attempt_login"};
// Shares its entry name with vorn02_cli_login but returns nothing and takes no flags, so the two
// constants are not interchangeable.
inline constexpr Entry<void(Text, Text)> vorn_cli_login{module_names::vornlogin, "cli_login"};
inline constexpr Entry<int(Args)> vorn_main{module_names::vornlogin, "main"};

// ---- Uploader (dataup) -----------------------------------------------------------------
inline constexpr Entry<void(Text, Text)> set_vorn_account{module_names::dataup, "set_vorn_account"};
inline constexpr Entry<void(Text)> set_shop_name{module_names::dataup, "set_shop_name"};
// Takes no arguments, so what it formats has to come from state held outside the call.
inline constexpr Entry<std::string()> format_batch_data{module_names::dataup, "format_batch_data"};
inline constexpr Entry<std::optional<bool>(Lists, Lists, Lists, Lists)> process_page_data{module_names::dataup,
                                                                                            "process_page_data"};
// An optional<bool> has three outcomes: empty, false and true. Testing it with a plain if only
// asks whether a value is present, so a held false would pass; compare the value itself.
inline constexpr Entry<std::optional<bool>(bool)> dataup_main{module_names::dataup, "main"};
inline constexpr Entry<ImportReport()> last_import{module_names::dataup, "last_import"};
inline constexpr Entry<void(BrowserPage&, double)> safe_wait_page_stable{module_names::dataup, "safe_wait_page_stable"};
inline constexpr Entry<std::optional<std::string>(BrowserPage&, int, double)> safe_get_html{module_names::dataup,
                                                                                             "safe_get_html"};
// Batch operations the Taobao run looks for; today's uploader offers neither.
inline constexpr Entry<std::optional<bool>(Lists, Lists, Lists, Lists)> upload_batch{module_names::dataup, "upload_batch"};
// When the module has no such entry the look-up gives an empty function, which has to be tested
// before it is called.
inline constexpr Entry<std::optional<bool>(Lists, Lists, Lists, Lists)> upload_data{module_names::dataup, "upload_data"};

} // namespace entries
} // namespace censhuo
