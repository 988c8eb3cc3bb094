// Copies a workstation's own history (SQLite file) into the shared database named by
// history_database, once: a second run adds nothing.
#include "app/tool_start.h"
#include "base/history/history_import.h"

int main(int argc, char** argv)
{
    return censhuo::app::run_tool({.failure_line = std::string("❌ 导入失败: ")},
                                  [&] { return censhuo::history::import_history_main(argc, argv); });
}
