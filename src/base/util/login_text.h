#pragma once
// A bound on the texts a login types key by key (accounts, passwords). Typing
// costs two browser round trips a character, so a pasted file or a stray
// clipboard as an account would keep a login typing for many minutes; such a
// text is refused before any browser starts, with a line that says why.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace censhuo::login_text {

// No account or password of a back office comes near this.
inline constexpr std::size_t kMaxCharacters = 256;

// Characters (code points) of a UTF-8 text.
inline std::size_t characters(std::string_view text)
{
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

struct Named {
    const char* name; // as the operator knows it: "店铺账号", "vorn密码", ...
    std::string_view text;
};

// Why the first text over the bound is refused, "{name}过长（{n} 个字符，最多
// 256 个字符），请检查后重新输入"; nothing when every text fits.
inline std::optional<std::string> refusal(std::initializer_list<Named> texts)
{
    for (const Named& t : texts) {
        const std::size_t n = characters(t.text);
        if (n > kMaxCharacters)
            return std::string(t.name) + "过长（" + std::to_string(n) + " 个字符，最多 " +
                   std::to_string(kMaxCharacters) + " 个字符），请检查后重新输入";
    }
    return std::nullopt;
}

} // namespace censhuo::login_text
