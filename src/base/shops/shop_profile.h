#pragma once
// The merchant logins' browser profiles: one lasting profile folder per platform
// and shop account, so that a session the back end still accepts is kept from one
// run to the next and one shop's cookies never reach another shop's login.
//
// Folders live in the per-user folder under shop_profiles/ (owner-only), each
// named by a keyed hash of platform and account: the account never shows in a
// folder name, and the per-user key keeps the name from being worked back from a
// list of likely accounts (phone numbers). The per-user setting file
// shop_sessions.json ({"keep_sessions": false}) turns kept sessions off; each run
// then gets a fresh temporary profile that goes with the run.

#include "base/browser/browser_page.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace censhuo::shop_profile {

// ~/.censhuo_software/shop_profiles, created owner-only (0700) when missing.
std::filesystem::path profiles_folder();

// The lasting profile folder of one shop account of a platform ("pdd", "dy",
// "tb"), created owner-only when missing. Throws std::runtime_error when the
// folder or the naming key cannot be made or read.
std::filesystem::path profile_dir(const std::string& platform, const std::string& account);

// ~/.censhuo_software/shop_sessions.json.
std::filesystem::path setting_path();

// Whether sessions are kept: true without the file (and for an object without
// "keep_sessions"); the file's "keep_sessions" otherwise. A file that cannot be
// read, is not a JSON object or holds a "keep_sessions" that is not true or false
// counts as off, with a console line: a broken file never keeps a session the
// operator may have turned off.
bool keep_sessions();

// Writes {"keep_sessions": keep} (four-blank indent, no line break at the end),
// replacing the file atomically, owner-only. False on any failure; prints nothing.
bool save_keep_sessions(bool keep);

// Starts the visible login browser of a shop account with the login's options.
// Kept sessions on (and an account given): the account's profile folder, where a
// browser that a process which has ended left running is taken over; another
// running process that drives it makes the start fail with ProfileInUseError
// ("该店铺账号的浏览器正被另一个运行中的程序使用…"). Otherwise a fresh temporary
// profile: when the last reference to the returned page goes, its browser is
// quit (if still running) and the folder removed. A browser that cannot be
// started throws, as BrowserPage::launch does.
std::shared_ptr<BrowserPage> launch(const std::string& platform, const std::string& account, LaunchOptions options);

// A merchant login on a page started by launch(). A login that fails inside a
// series of accounts quits its browser, so the next account's login never meets
// it; a stopped login (stop::Stopped, passed on) quits it too, since nobody is left
// to use it. Otherwise the browser stays as the login left it.
using LoginOnPage = std::function<std::shared_ptr<BrowserPage>(std::shared_ptr<BrowserPage>)>;
std::shared_ptr<BrowserPage> login_in_profile(const std::string& platform, const std::string& account,
                                              LaunchOptions options, const LoginOnPage& login);

} // namespace censhuo::shop_profile
