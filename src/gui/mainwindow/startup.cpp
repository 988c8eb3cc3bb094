#include "gui/mainwindow/startup.h"

#include "base/accounts/login_state.h"
#include "gui/mainwindow/window_a.h"
#include "base/util/console.h"
#include "base/modules/module_registry.h"
#include "base/util/paths.h"
#include "gui/translations.h"

#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace censhuo {

std::filesystem::path CONFIG_FILE;

void prepare_startup()
{
    load_feature_modules();
    set_logged_out();
    CONFIG_FILE = get_config_path();
    // After the modules above on purpose: this only affects modules loaded by name
    // later (a platform window loading its collector when a collection starts).
    if (is_packaged())
        ModuleRegistry::instance().prepend_search_folder(executable_dir());
}

int run_desktop(QApplication& app)
{
    // Qt's own buttons and dialogs in Chinese, where Qt's translation is installed.
    const QTranslator* qt_translation = install_qt_translation(app);
    try {
        prepare_startup();
    } catch (const std::exception& e) {
        // A module that is found but fails its own initialisation, or a per-user folder
        // that cannot be created, stops start-up: say why and end with a failure code.
        error_line(std::string("启动失败: ") + e.what());
        return 1;
    }

    // The program ends with the main window, even while a platform window is open.
    app.setQuitOnLastWindowClosed(false);
    WindowA window;
    QObject::connect(&window, &WindowA::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    window.show();

    if (const char* v = std::getenv("CENSHUO_TEST_QUIT_AFTER_MS"); v && *v) {
        error_line("main window shown: " + window.windowTitle().toStdString());
        std::string folders;
        for (const auto& folder : ModuleRegistry::instance().search_path())
            folders += (folders.empty() ? "" : ";") + path_text(folder);
        error_line("module search path: " + folders);
        error_line("qt translation: " + (qt_translation ? qt_translation->filePath().toStdString() : std::string()));
        QTimer::singleShot(std::atoi(v), &window, [&window] {
            // Whatever else is still open (a box, a dialog), so a test can tell what was shown.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w != &window && w->isVisible())
                    error_line("window open at close: " + w->windowTitle().toStdString());
            }
            window.close();
        });
    }
    const int code = app.exec();
    // Platform windows, collection workers and update checks run on detached threads
    // and end with the program. Leave now instead of running static destructors and
    // Qt's teardown underneath threads that may still use them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace censhuo
