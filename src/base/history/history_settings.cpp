#include "base/history/history_settings.h"

#include "base/util/settings.h"

#include <QString>
#include <QSysInfo>

#include <regex>

namespace censhuo::history {

std::string history_database() { return user_setting("history_database").value_or(""); }

std::string workstation_name()
{
    if (auto v = user_setting("workstation_name"))
        return *v;
    std::string name = QSysInfo::machineHostName().toStdString();
    return name.empty() ? std::string("未命名工作站") : name;
}

bool is_postgres_uri(const std::string& text)
{
    return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

std::string redact_connection_text(const std::string& text)
{
    std::string out = text;
    // postgresql://user:secret@host -> postgresql://user:***@host (the authority ends at
    // the first '/', '?' or '#'; its password runs from the first ':' to the last '@').
    const std::size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        const std::size_t start = scheme + 3;
        std::size_t end = out.find_first_of("/?#", start);
        if (end == std::string::npos)
            end = out.size();
        const std::size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start) {
            const std::size_t colon = out.find(':', start);
            if (colon != std::string::npos && colon < at)
                out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // password=... as a URI parameter or a key=value pair (quoted or not).
    static const std::regex password_param(R"((password\s*=\s*)('([^'\\]|\\.)*'|[^&\s]*))", std::regex::icase);
    return std::regex_replace(out, password_param, "$1***");
}

} // namespace censhuo::history
