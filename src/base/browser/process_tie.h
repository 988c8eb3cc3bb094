#pragma once
// Browsers that end with the process that launched them. A browser is normally
// started detached: it outlives its launcher, which a browser kept open for the
// operator needs. A browser that holds a logged-in session nobody is meant to
// keep must not: left on an open debugging port, any local process could drive it.

namespace censhuo {

// While one lives on a thread, every browser that thread starts
// (BrowserPage::launch) ends when this process ends, however it ends (killed
// outright included). A browser already running on the profile and taken over
// is not changed. Linux only; elsewhere browsers start detached as always.
class BrowsersEndWithProcess {
public:
    BrowsersEndWithProcess();
    ~BrowsersEndWithProcess();
    BrowsersEndWithProcess(const BrowsersEndWithProcess&) = delete;
    BrowsersEndWithProcess& operator=(const BrowsersEndWithProcess&) = delete;

    // Whether one lives on the calling thread.
    static bool active();

private:
    bool previous_;
};

} // namespace censhuo
