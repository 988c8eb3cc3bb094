// vornlogin on its own: "<账号> <密码>" logs in on the command line; anything else
// opens the login window.
#include "app/tool_start.h"
#include "gui/translations.h"
#include "gui/vornlogin/vornlogin.h"

#include <QApplication>

#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    return censhuo::app::run_tool({}, [&] {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        std::optional<QApplication> app;
        if (args.size() != 2) {
            app.emplace(argc, argv);
            censhuo::install_qt_translation(*app);
        }
        return censhuo::vornlogin::run_main(args);
    });
}
