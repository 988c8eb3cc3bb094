#pragma once
// SQLite is loaded when the first history is opened, not with the program: the
// desktop program at rest never touches it. Internal to the history library.

#include <sqlite3.h>

namespace censhuo::history::db {

#define CENSHUO_SQLITE_FUNCTIONS(X)                                                                                    \
    X(bind_int64)                                                                                                      \
    X(bind_null)                                                                                                       \
    X(bind_parameter_index)                                                                                            \
    X(bind_text64)                                                                                                     \
    X(busy_timeout)                                                                                                    \
    X(clear_bindings)                                                                                                  \
    X(close)                                                                                                           \
    X(column_bytes)                                                                                                    \
    X(column_int64)                                                                                                    \
    X(column_text)                                                                                                     \
    X(column_type)                                                                                                     \
    X(errmsg)                                                                                                          \
    X(exec)                                                                                                            \
    X(finalize)                                                                                                        \
    X(free)                                                                                                            \
    X(last_insert_rowid)                                                                                               \
    X(open_v2)                                                                                                         \
    X(prepare_v2)                                                                                                      \
    X(reset)                                                                                                           \
    X(step)

// The functions of the loaded library, named without their "sqlite3_".
struct SqliteLibrary {
#define CENSHUO_SQLITE_SLOT(name) decltype(&::sqlite3_##name) name = nullptr;
    CENSHUO_SQLITE_FUNCTIONS(CENSHUO_SQLITE_SLOT)
#undef CENSHUO_SQLITE_SLOT
};

// Loads the library at the first call; throws HistoryError when it cannot (and
// tries again at the next call).
const SqliteLibrary& sqlite();

} // namespace censhuo::history::db
