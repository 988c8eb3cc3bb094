/*
 * Looks up settings by key across the environment and JSON files, where the first source with a
 * non-empty text wins. Endpoints fall from the environment to the user's file and then to the one
 * beside the executable; user settings stop at the user's file.
 */
#include "base/util/settings.h"

#include "base/util/console.h"
#include "base/util/paths.h"

#include <nlohmann/json.hpp>

#include <QDir>

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace censhuo {
namespace {
std::optional<std::string> from_file(const fs::path& file, std::string_view key)
{
    std::error_code ec;
    // A file that is not there is normal and stays silent; only one that cannot be parsed prints a
    // line. Both let endpoint() go on to its next source.
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    // The false turns parse exceptions off; broken JSON comes back as a discarded value.
    auto doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error_line(path_text(file.filename()) + " 无法解析: " + path_text(file));
        return std::nullopt;
    }
    auto it = doc.find(std::string(key));
    if (it == doc.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> from_environment(const std::string& name)
{
    const char* v = std::getenv(name.c_str());
    if (!v || !*v)
        return std::nullopt;
    return std::string(v);
}
} // namespace

std::string endpoint_variable(std::string_view key)
{
    std::string name = "CENSHUO_";
    // toupper is undefined for negative values, hence the unsigned char. "service_origin" becomes
    // "CENSHUO_SERVICE_ORIGIN".
    for (char c : key)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::optional<std::string> endpoint(std::string_view key)
{
    if (auto v = from_environment(endpoint_variable(key)))
        return v;
    // Built by hand rather than with user_folder(), which would create the folder during a mere
    // lookup.
    fs::path user = fs::path(QDir::homePath().toStdU16String()) / ".censhuo_software" / "endpoints.json";
    if (auto v = from_file(user, key))
        return v;
    return from_file(executable_dir() / "endpoints.json", key);
}

std::optional<std::string> require_endpoint(std::string_view key)
{
    auto v = endpoint(key);
    if (!v)
        console_line("❌ 缺少端点设置 " + std::string(key) + "（请在 endpoints.json 中设置，或设置环境变量 " +
                     endpoint_variable(key) + "）");
    return v;
}

std::optional<std::string> user_setting(std::string_view key)
{
    if (auto v = from_environment(endpoint_variable(key)))
        return v;
    return from_file(fs::path(QDir::homePath().toStdU16String()) / ".censhuo_software" / "settings.json", key);
}

std::optional<std::string> test_setting(std::string_view name)
{
    return from_environment(std::string(name));
}

} // namespace censhuo
