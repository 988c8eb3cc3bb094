/*
 * Builds the message texts of the browser errors and keeps the parts that callers may need, such
 * as the method, address or process id, as separate fields.
 */
#include "base/browser/errors.h"

namespace censhuo {

ContextLostError::ContextLostError(const std::string& detail)
    : BrowserError("页面被刷新 (ContextLostError): " + detail)
{
}

namespace {
std::string protocol_text(const std::string& method, const std::string& message, const std::string& data)
{
    std::string text = method + ": " + message;
    if (!data.empty())
        text += " (" + data + ")";
    return text;
}
} // namespace

// The base is initialised before the members, so the text is built from method while it is still
// whole; only then is it moved.
ProtocolError::ProtocolError(std::string method, int code, const std::string& message, const std::string& data)
    : BrowserError(protocol_text(method, message, data)), method_(std::move(method)), code_(code)
{
}

TimeoutError::TimeoutError(std::string method)
    : BrowserError("浏览器命令超时: " + method), method_(std::move(method))
{
}

NavigationError::NavigationError(std::string url, std::string error)
    : BrowserError("打开网址失败: " + url + " (" + error + ")"), url_(std::move(url)), error_(std::move(error))
{
}

// The folder is copied into the delegated call, not moved, because the text beside it reads the
// same string and the order of evaluating arguments is not fixed.
ProfileInUseError::ProfileInUseError(std::string profile_dir, long long owner_pid)
    : ProfileInUseError(profile_dir, owner_pid,
                        "浏览器配置文件夹正被另一个运行中的程序使用（进程 " + std::to_string(owner_pid) + "）: " +
                            profile_dir)
{
}

ProfileInUseError::ProfileInUseError(std::string profile_dir, long long owner_pid, const std::string& text)
    : BrowserError(text), profile_dir_(std::move(profile_dir)), owner_pid_(owner_pid)
{
}

} // namespace censhuo
