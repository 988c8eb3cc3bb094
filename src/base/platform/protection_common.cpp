/*
 * Converts protected password bytes to the stored text and back, and holds the parts of the
 * protector that do not depend on the system. Writing goes from protect() through the system's
 * protect_to() to append_marked(), which puts the marker before the Base64. Reading goes through
 * decode_marked(), which skips the marker and rejects malformed text with ProtectedTextError.
 */
#include "base/platform/protection.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace censhuo::platform {

namespace {

// Standard Base64 with padding, written and read here so that a store of many
// passwords costs no conversions through other string types.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two Base64 characters for every 12 bits: half the look-ups of one per 6 bits.
constexpr auto kBase64Pairs = [] {
    // Entry 1 is "AB" and entry 4095 is "//": the high six bits choose the first character, the
    // low six the second.
    std::array<std::array<char, 2>, 4096> t{};
    for (int i = 0; i < 4096; ++i)
        t[i] = {kBase64[i >> 6], kBase64[i & 63]};
    return t;
}();

void append_base64(std::string& out, const unsigned char* data, std::size_t n)
{
    const std::size_t at = out.size();
    // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.resize(at + (n + 2) / 3 * 4);
    char* p = out.data() + at;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, p += 4) {
        // "Man" is 0x4D616E: the upper half 0x4D6 gives "TW", the lower 0x16E gives "Fu".
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        std::memcpy(p, kBase64Pairs[v >> 12].data(), 2);
        std::memcpy(p + 2, kBase64Pairs[v & 4095].data(), 2);
    }
    // A single byte left over, such as "M", becomes "TQ==".
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t(data[i]) << 16;
        p[0] = kBase64[v >> 18];
        p[1] = kBase64[(v >> 12) & 63];
        p[2] = '=';
        p[3] = '=';
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
        p[0] = kBase64[v >> 18];
        p[1] = kBase64[(v >> 12) & 63];
        p[2] = kBase64[(v >> 6) & 63];
        p[3] = '=';
    }
}

// Strict: only the standard alphabet, whole groups of four, padding only at the end.
std::string from_base64(std::string_view text)
{
    // Valid characters map to 0..63 and all others, '=' included, to 0xFF. Bit 0x80 in the OR of a
    // group therefore reveals any bad character, even padding in the wrong place.
    static constexpr auto table = [] {
        std::array<std::uint8_t, 256> t{};
        for (auto& v : t)
            v = 0xFF;
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(kBase64[i])] = static_cast<std::uint8_t>(i);
        return t;
    }();
    const auto bad = [] { return ProtectedTextError("受保护的密码无法解码（Base64 无效）"); };
    if (text.size() % 4 != 0)
        throw bad();
    std::string out;
    if (text.empty())
        return out;
    out.resize(text.size() / 4 * 3);
    // The text has at least four characters here, so looking at the second to last is within
    // bounds.
    const std::size_t pad = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    // A padded last group is left out of the main loop, where its '=' would be refused.
    const std::size_t full = text.size() - (pad ? 4 : 0);
    std::size_t n = 0;
    for (std::size_t i = 0; i < full; i += 4) {
        const std::uint32_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        if ((a | b | c | d) & 0x80)
            throw bad();
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        out[n] = static_cast<char>(v >> 16);
        out[n + 1] = static_cast<char>(v >> 8);
        out[n + 2] = static_cast<char>(v);
        n += 3;
    }
    if (pad) {
        const std::uint32_t a = table[in[full]], b = table[in[full + 1]];
        const std::uint32_t c = pad == 1 ? table[in[full + 2]] : 0;
        if ((a | b | c) & 0x80)
            throw bad();
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
        out[n++] = static_cast<char>(v >> 16);
        if (pad == 1)
            out[n++] = static_cast<char>(v >> 8);
    }
    // The buffer was sized for unpadded text; "TQ==" reserves three bytes and keeps one.
    out.resize(n);
    return out;
}

} // namespace

// substr() shortens its count for text shorter than the marker, so such text simply compares
// unequal.
bool is_protected(std::string_view stored) { return stored.substr(0, kProtectedMarker.size()) == kProtectedMarker; }

void detail::append_marked(std::string& out, const unsigned char* data, std::size_t n)
{
    out.reserve(out.size() + kProtectedMarker.size() + (n + 2) / 3 * 4);
    out += kProtectedMarker;
    append_base64(out, data, n);
}

// The caller must have checked is_protected(), since the marker's length is skipped without
// looking at it. A marker with nothing after it decodes to no bytes.
std::string detail::decode_marked(std::string_view stored) { return from_base64(stored.substr(kProtectedMarker.size())); }

std::string PasswordProtector::protect(std::string_view password)
{
    std::string out;
    protect_to(out, password);
    return out;
}

std::string protect_password(std::string_view password, const std::filesystem::path& key_file)
{
    // The protector lives for this one call; for many values, keeping one PasswordProtector avoids
    // setting it up each time.
    return PasswordProtector(key_file).protect(password);
}

std::string unprotect_password(std::string_view stored, const std::filesystem::path& key_file)
{
    return PasswordProtector(key_file).unprotect(stored);
}

} // namespace censhuo::platform
