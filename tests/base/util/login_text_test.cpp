// The bound on login texts: counted in characters, not bytes; the first text
// over it is named in the refusal.
#include "base/util/login_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lt = censhuo::login_text;

namespace {

// Concatenates n copies of piece, so with a one-character piece n is the length in characters,
// whatever its size in UTF-8 bytes.
std::string repeat(const std::string& piece, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

TEST(LoginText, RefusesTheFirstTextOverTheBound)
{
    struct Case {
        const char* name;
        std::string account;
        std::string password;
        std::optional<std::string> refusal;
    };
    // The accepted cases sit exactly on the bound: 256 three-byte characters are 768 bytes and
    // still pass, which a byte count would refuse. At 257 the refusal quotes the actual count.
    const std::vector<Case> cases = {
        {"empty", "", "", std::nullopt},
        {"256 letters", repeat("a", 256), "pw", std::nullopt},
        {"256 Chinese characters (768 bytes)", repeat("店", 256), "pw", std::nullopt},
        {"256 emoji (1024 bytes)", "shop", repeat("😀", 256), std::nullopt},
        {"257 letters", repeat("a", 257), "pw", "账号过长（257 个字符，最多 256 个字符），请检查后重新输入"},
        {"257 Chinese characters", "shop", repeat("密", 257), "密码过长（257 个字符，最多 256 个字符），请检查后重新输入"},
        {"100 KB", repeat("a", 100000), "pw", "账号过长（100000 个字符，最多 256 个字符），请检查后重新输入"},
        {"both too long: the first is named", repeat("a", 300), repeat("b", 400),
         "账号过长（300 个字符，最多 256 个字符），请检查后重新输入"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of the pairs matters: with 300 and 400 characters, only the first label
        // appears in the expected refusal.
        EXPECT_EQ(lt::refusal({{"账号", c.account}, {"密码", c.password}}), c.refusal);
    }
}

} // namespace
