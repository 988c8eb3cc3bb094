#include "base/util/qt_application.h"

#include <QCoreApplication>

#include <mutex>

namespace censhuo {

void ensure_qt_application()
{
    static std::mutex m;
    std::lock_guard lock(m);
    if (QCoreApplication::instance())
        return;
    // Kept for the life of the process: Qt needs it until the last socket is gone.
    static int argc = 1;
    static char name[] = "censhuo";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

} // namespace censhuo
