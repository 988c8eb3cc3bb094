#pragma once
// The errors of the browser facility. Callers tell them apart by type, never by
// their text; the texts are for the operator's console.
//
//   BrowserError                   any failure of the facility (launch, look-up, script, ...)
//   ├─ ContextLostError            the document under a call was replaced (navigation,
//   │                              reload); the same call may succeed on the new document
//   ├─ TargetClosedError           the tab crashed or was closed: it cannot be driven any more
//   │  └─ ConnectionClosedError    the debugging connection is gone (browser ended or closed)
//   ├─ ProtocolError               the browser refused a command (method and error code)
//   ├─ TimeoutError                a command got no answer before its deadline
//   ├─ NavigationError             a navigation failed: connection refused, name not
//   │                              found, an error status the browser shows its own
//   │                              error page for, an address it cannot open
//   └─ ProfileInUseError           a launch found the profile folder's browser held by
//                                  another running process: neither taken over nor joined

#include <stdexcept>
#include <string>

namespace censhuo {

class BrowserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ContextLostError : public BrowserError {
public:
    // The text reads "页面被刷新 (ContextLostError): {detail}".
    explicit ContextLostError(const std::string& detail);
};

class TargetClosedError : public BrowserError {
public:
    using BrowserError::BrowserError;
};

class ConnectionClosedError : public TargetClosedError {
public:
    using TargetClosedError::TargetClosedError;
};

class ProtocolError : public BrowserError {
public:
    // The text reads "{method}: {message}" (plus " ({data})" when the browser gave data).
    ProtocolError(std::string method, int code, const std::string& message, const std::string& data = {});
    const std::string& method() const { return method_; }
    int code() const { return code_; }

private:
    std::string method_;
    int code_;
};

class TimeoutError : public BrowserError {
public:
    // The text reads "浏览器命令超时: {method}".
    explicit TimeoutError(std::string method);
    const std::string& method() const { return method_; }

private:
    std::string method_;
};

class NavigationError : public BrowserError {
public:
    // The text reads "打开网址失败: {url} ({error})", error as the browser names it
    // (for example net::ERR_CONNECTION_REFUSED).
    NavigationError(std::string url, std::string error);
    const std::string& url() const { return url_; }
    const std::string& error() const { return error_; }

private:
    std::string url_;
    std::string error_;
};

class ProfileInUseError : public BrowserError {
public:
    // The text reads "浏览器配置文件夹正被另一个运行中的程序使用（进程 {pid}）: {folder}"
    // unless a caller gives its own.
    ProfileInUseError(std::string profile_dir, long long owner_pid);
    ProfileInUseError(std::string profile_dir, long long owner_pid, const std::string& text);
    const std::string& profile_dir() const { return profile_dir_; }
    long long owner_pid() const { return owner_pid_; }

private:
    std::string profile_dir_;
    long long owner_pid_;
};

} // namespace censhuo
