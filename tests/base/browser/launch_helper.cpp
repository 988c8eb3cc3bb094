// Launches a browser on the given profile folder, prints its debugging address
// and ends, leaving the browser running for another process to reach.

#include "base/browser/browser_page.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: browser_launch_helper PROFILE_DIR\n";
        return 2;
    }
    try {
        censhuo::LaunchOptions options;
        options.headless = true;
        options.user_data_dir = argv[1];
        auto page = censhuo::BrowserPage::launch(options);
        std::cout << page->debugging_address() << std::endl;
        // Exit without the usual teardown: the browser must not depend on it.
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
