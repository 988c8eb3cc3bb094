#include "base/accounts/login_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace censhuo;

namespace {
void expect_logged_out(const LoginState& s)
{
    EXPECT_EQ(s.logged_in_account, "");
    EXPECT_EQ(s.logged_in_password, "");
    EXPECT_FALSE(s.is_logged_in);
}
} // namespace

TEST(LoginState, LoginReplacesAndLogoutClearsEverything)
{
    set_logged_out();
    expect_logged_out(login_state());

    set_logged_in("alice", "secret-1");
    set_logged_in("bob", "secret-2"); // a second login replaces the first
    LoginState s = login_state();
    EXPECT_EQ(s.logged_in_account, "bob");
    EXPECT_EQ(s.logged_in_password, "secret-2");
    EXPECT_TRUE(s.is_logged_in);
    EXPECT_TRUE(is_logged_in());

    set_logged_out();
    expect_logged_out(login_state());
    EXPECT_FALSE(is_logged_in());
}

// Readers must only ever see one of the states a writer produced: never an account of
// one login with the password of another, never a flag that does not match the texts.
TEST(LoginState, ConcurrentReadersNeverSeeATornState)
{
    const std::string short_account = "a", short_password = "1";
    // Long enough to live on the heap, so a torn copy would show.
    const std::string long_account(64, 'A'), long_password(64, 'P');

    set_logged_out();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                LoginState s = login_state();
                bool ok = (!s.is_logged_in && s.logged_in_account.empty() && s.logged_in_password.empty()) ||
                          (s.is_logged_in && s.logged_in_account == short_account &&
                           s.logged_in_password == short_password) ||
                          (s.is_logged_in && s.logged_in_account == long_account &&
                           s.logged_in_password == long_password);
                if (!ok)
                    ++bad;
                ++reads;
            }
        });
    }
    // Keep writing until the readers have looked many times while the state changes.
    for (long i = 0; i < 20000 || reads < 30000; ++i) {
        switch (i % 3) {
        case 0: set_logged_in(short_account, short_password); break;
        case 1: set_logged_in(long_account, long_password); break;
        default: set_logged_out(); break;
        }
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    set_logged_out();
}
