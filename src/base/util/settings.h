#pragma once
// Endpoint settings, per-user settings and test settings.
//
// Endpoint settings name the outside hosts; none is written in the code. Each is
// read from endpoints.json beside the executable, overridden by endpoints.json in
// the per-user folder, overridden by the environment variable CENSHUO_<KEY>
// (for example CENSHUO_SERVICE_ORIGIN).

#include <optional>
#include <string>
#include <string_view>
#include <array>

namespace censhuo {

inline constexpr std::array<std::string_view, 8> kEndpointKeys = {
    "service_origin",   "service_domain",      "update_origin",        "pdd_origin",
    "douyin_origin",    "taobao_login_origin", "taobao_seller_origin", "taobao_api_host",
};

// The environment variable of a setting: CENSHUO_ and the key in capitals.
std::string endpoint_variable(std::string_view key);

// The setting's value, or nothing when no source sets it (an empty value counts
// as not set).
std::optional<std::string> endpoint(std::string_view key);

// As endpoint(), but a missing setting prints one console line naming it.
std::optional<std::string> require_endpoint(std::string_view key);

// A per-user setting: the environment variable CENSHUO_<KEY>, else the key's text in
// settings.json in the per-user folder (a JSON object of key -> text). Nothing when
// neither sets it (an empty value counts as not set).
std::optional<std::string> user_setting(std::string_view key);

// Test accounts: TEST_USERNAME, TEST_PASSWORD, TEST_VORN_USERNAME,
// TEST_VORN_PASSWORD, from the environment only.
std::optional<std::string> test_setting(std::string_view name);

} // namespace censhuo
