/*
 * Keeps one login record for the whole process behind a single mutex. Each function takes the lock
 * once for its whole read or write, so none may call another while holding it.
 */
#include "base/accounts/login_state.h"

#include <mutex>

namespace censhuo {
namespace {
std::mutex state_mutex;
LoginState state; // guarded by state_mutex
} // namespace

LoginState login_state()
{
    std::lock_guard lock(state_mutex);
    // The returned copy is complete before the lock is released.
    return state;
}

bool is_logged_in()
{
    std::lock_guard lock(state_mutex);
    return state.is_logged_in;
}

void set_logged_in(std::string account, std::string password)
{
    std::lock_guard lock(state_mutex);
    state.logged_in_account = std::move(account);
    state.logged_in_password = std::move(password);
    state.is_logged_in = true;
}

void set_logged_out()
{
    std::lock_guard lock(state_mutex);
    state.logged_in_account.clear();
    state.logged_in_password.clear();
    state.is_logged_in = false;
}

} // namespace censhuo
