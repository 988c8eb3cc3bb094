/*
 * Loads the SQLite shared library on demand and fills one process-wide table with the functions
 * the header lists.
 */
#include "base/history/sqlite_library.h"

#include "base/history/run_history.h"
#include "base/platform/system_library.h"

namespace censhuo::history::db {

namespace {

struct Loaded {
    platform::SystemLibrary file{"libsqlite3", 0};
    SqliteLibrary functions;

    Loaded()
    {
#define CENSHUO_SQLITE_BIND(name) file.bind(functions.name, "sqlite3_" #name);
        CENSHUO_SQLITE_FUNCTIONS(CENSHUO_SQLITE_BIND)
#undef CENSHUO_SQLITE_BIND
    }
};

} // namespace

const SqliteLibrary& sqlite()
{
    try {
        // If the constructor throws, the static stays uninitialised, so the next call runs the
        // whole load again.
        static const Loaded loaded;
        return loaded.functions;
    } catch (const platform::SystemLibraryError& e) {
        throw HistoryError(std::string("历史记录数据库出错: ") + e.what());
    }
}

} // namespace censhuo::history::db
