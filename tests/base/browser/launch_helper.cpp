// Launches a browser on the given profile folder and prints its debugging address.
//   browser_launch_helper PROFILE_DIR          ends at once, leaving the browser
//                                              running for another process to reach
//   browser_launch_helper --tied PROFILE_DIR   launches a browser that ends with this
//                                              process, from a thread that ends right
//                                              after; prints "ADDRESS BROWSER_PID OWN_PID"
//                                              and waits to be killed

#include "base/browser/browser_page.h"
#include "base/browser/process_tie.h"

#include <QCoreApplication>

#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv)
{
    const bool tied = argc == 3 && std::string(argv[1]) == "--tied";
    if (argc != 2 && !tied) {
        std::cerr << "usage: browser_launch_helper [--tied] PROFILE_DIR\n";
        return 2;
    }
    try {
        censhuo::LaunchOptions options;
        options.headless = true;
        options.user_data_dir = argv[argc - 1];
        if (!tied) {
            auto page = censhuo::BrowserPage::launch(options);
            std::cout << page->debugging_address() << std::endl;
            // Exit without the usual teardown: the browser must not depend on it.
            std::_Exit(0);
        }
        // As in the desktop program: the application object on the main thread, the
        // browser launched by a worker thread that ends long before the process.
        QCoreApplication app(argc, argv);
        std::shared_ptr<censhuo::BrowserPage> page;
        std::thread([&] {
            const censhuo::BrowsersEndWithProcess ends_with_us;
            page = censhuo::BrowserPage::launch(options);
        }).join();
        std::cout << page->debugging_address() << " " << page->process_id().value_or(0) << " " << getpid()
                  << std::endl;
        for (;;)
            pause();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
