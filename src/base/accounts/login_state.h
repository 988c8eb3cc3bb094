#pragma once
// The process-wide vorn login state. Written by the login dialog's worker and by
// logout, read by the main window and by a platform window's thread when it starts.
// The three values sit behind one lock so a reader never sees a torn text or a flag
// that does not match the two texts.

#include <string>

namespace censhuo {

struct LoginState {
    std::string logged_in_account;  // "" while logged out
    std::string logged_in_password; // held in memory only, never written anywhere as such
    bool is_logged_in = false;
};

// A consistent copy of all three values.
LoginState login_state();
bool is_logged_in();

// A successful login (also when already logged in: the new values replace the old).
void set_logged_in(std::string account, std::string password);
// Start-up and logout: "", "", false.
void set_logged_out();

} // namespace censhuo
