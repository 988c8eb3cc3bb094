#pragma once
// The update check without any window: one GET to the version endpoint, reading the
// reply, deciding whether the published version is newer, and the whole check with
// its console lines. How the operator is asked and told, and how a URL is opened,
// come in through UpdatePrompts, so the desktop program shows real boxes and tests
// answer them directly.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace censhuo::update {

inline constexpr char kVersionPath[] = "/tools/api/version.php";
inline constexpr char kDefaultDownloadPath[] = "/tools/vevoz.zip";
// The request's time-out in seconds (scaled by the test time factor).
inline constexpr double kRequestTimeoutSeconds = 10.0;
// The most of a reply body the check reads: a version reply is a few hundred bytes.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// A failure of the request itself: no connection, a failed name lookup, the time-out,
// an error status (4xx or 5xx).
class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One GET to url; the time-out covers the whole exchange (connection, request,
// reading the reply) and the redirects it follows. Returns the body of a reply below
// status 400; throws NetworkError otherwise, and std::runtime_error for a URL that
// is not http or https or a body longer than kMaxReplyBytes.
std::string http_get(const std::string& url, double timeout_seconds);

struct VersionReply {
    std::string version;      // "" when absent, null or empty
    std::string info;         // release notes: "" when absent; a value that is not text as its JSON text
    std::string download_url; // update_origin + kDefaultDownloadPath when absent
    // The JSON text of a "download_url" that is present but not text (null included):
    // a failure once a newer version is to be offered.
    std::optional<std::string> bad_download_url;
};

// Reads the endpoint's body. Only a missing member takes its default. Throws
// std::runtime_error for a body that is not a JSON object, or a "version" that is
// neither empty (absent, null, "", [], {}) nor text.
VersionReply parse_version_reply(const std::string& body, const std::string& update_origin);

// True when latest is a later version than current. Both made of dotted decimal
// numbers: compared number by number, missing trailing parts counting as 0, so
// 1.10.0 is later than 1.9.0 and 1.1 equals 1.1.0. Otherwise the texts are compared
// by code point (a text that begins the other sorts first). An empty latest is
// never later.
bool is_newer_version(const std::string& latest, const std::string& current);

// The plain code-point order of two texts: true when a sorts after b.
bool text_sorts_after(const std::string& a, const std::string& b);

// True for an absolute http or https URL with a host: the only kind of download
// address handed to the user's web browser.
bool is_web_url(const std::string& url);

// The offer's six lines: current version, latest version, empty line, the notes,
// empty line, the question.
std::string offer_text(const std::string& current, const VersionReply& reply);

// How one check talks to the operator. Every member is called on the check's thread.
struct UpdatePrompts {
    // Yes/no question with the information icon; true for yes.
    std::function<bool(const std::string& title, const std::string& text)> ask_offer;
    std::function<void(const std::string& title, const std::string& text)> information;
    std::function<void(const std::string& title, const std::string& text)> warning;
    std::function<void(const std::string& title, const std::string& text)> error;
    // Opens the URL in the user's web browser; false when that failed.
    std::function<bool(const std::string& url)> open_url;
};

// One whole check against update_origin (the endpoint setting; nothing when it is not
// set) for the running version current. Silent mode shows neither the up-to-date box
// nor failure boxes; the offer and the console lines come in both modes. Returns true
// only when a newer version was offered, accepted and opened. Never throws.
bool run_update_check(bool silent, const std::string& current, const UpdatePrompts& prompts);

} // namespace censhuo::update
