#include "base/backoffice/browser_config.h"
#include "base/util/file_write.h"

#include "base/util/paths.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <system_error>

namespace fs = std::filesystem;

namespace censhuo {

namespace {

nlohmann::json default_config() { return nlohmann::json::object({{"chrome_path", ""}}); }


} // namespace

nlohmann::json load_browser_config()
{
    try {
        const fs::path file = get_config_path();
        std::error_code ec;
        if (!fs::exists(file, ec))
            return default_config();
        QFile in(qt_path(file));
        if (!in.open(QIODevice::ReadOnly))
            return default_config();
        const QByteArray bytes = in.readAll();
        auto parsed = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
        // Only an object is a configuration; anything else counts as unreadable.
        if (!parsed.is_object())
            return default_config();
        return parsed;
    } catch (...) {
        return default_config();
    }
}

std::string configured_chrome_path(const nlohmann::json& config)
{
    if (!config.is_object())
        return {};
    auto it = config.find("chrome_path");
    if (it == config.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::string browser_config_text(const std::string& chrome_path)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["chrome_path"] = chrome_path;
    return object.dump(4, ' ', /*ensure_ascii=*/false);
}

bool save_browser_config(const std::string& chrome_path)
{
    try {
        const std::string text = browser_config_text(chrome_path); // throws on invalid UTF-8
        const fs::path file = get_config_path();                     // creates the per-user folder
        write_file_atomically(file, FileAccess::usual, text);
        return true;
    } catch (...) {
        return false;
    }
}

fs::path headless_profile_dir()
{
    return fs::path(QDir::tempPath().toStdU16String()) / "chrome_headless_data";
}

std::unique_lock<std::mutex> hold_headless_profile()
{
    static std::mutex m;
    return std::unique_lock<std::mutex>(m);
}

LaunchOptions get_chrome_options(bool headless)
{
    const std::string chrome_path = configured_chrome_path(load_browser_config());

    LaunchOptions options;
    options.auto_port = true;
    options.arguments = {
        "--no-sandbox",
        "--disable-dev-shm-usage",
        "--disable-blink-features=AutomationControlled",
        "--disable-extensions",
        "--disable-plugins",
        "--disable-images",
        "--disable-javascript",
        "--disable-web-security",
        "--disable-features=VizDisplayCompositor",
        "--disable-software-rasterizer",
        "--disable-gpu-sandbox",
        "--disable-accelerated-2d-canvas",
        "--disable-accelerated-jpeg-decoding",
        "--disable-accelerated-mjpeg-decode",
        "--disable-accelerated-video-decode",
        "--user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
        "Gecko) Chrome/120.0.0.0 Safari/537.36",
    };
    if (headless) {
        for (const char* arg : {"--headless=new", "--disable-gpu", "--window-size=1920,1080",
                                "--disable-logging", "--log-level=3", "--silent"})
            options.arguments.emplace_back(arg);
        const fs::path folder = headless_profile_dir();
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            fs::create_directories(folder); // a failure reaches the caller
        const std::string dir = path_text(fs::absolute(folder));
        options.arguments.push_back("--user-data-dir=" + dir);
        // The facility reads the debugging port from this folder too.
        options.user_data_dir = dir;
    }
    std::error_code ec;
    if (!chrome_path.empty() && fs::exists(fs::u8path(chrome_path), ec))
        options.browser_path = chrome_path;
    return options;
}

} // namespace censhuo
