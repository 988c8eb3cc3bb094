#include "base/history/history_import.h"

#include "base/history/history_settings.h"
#include "base/util/console.h"

#include <system_error>

namespace censhuo::history {

ImportSummary import_history(const std::filesystem::path& sqlite_file, RunHistory& target,
                             const std::string& workstation)
{
    if (!target.shared())
        throw HistoryError("历史记录数据库出错: 未设置共享数据库（history_database），无需导入");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(sqlite_file, ec))
        throw HistoryError("历史记录数据库出错: 找不到文件 " + sqlite_file.string());
    const RunHistory source(sqlite_file);
    const std::string here = workstation.empty() ? workstation_name() : workstation;
    ImportSummary summary;
    for (RunInfo run : source.runs()) {
        if (run.workstation.empty())
            run.workstation = here;
        const std::string key = "sqlite:" + run.workstation + ":" + std::to_string(run.started.toMSecsSinceEpoch()) +
                                ":" + std::to_string(run.id) + ":" + platform_key(run.platform) + ":" + run.shop_account;
        const std::vector<RecordInfo> records = source.records(run.id);
        if (target.import_run(run, records, key)) {
            ++summary.added;
            summary.records += records.size();
        } else {
            ++summary.present;
        }
    }
    return summary;
}

int import_history_main(int argc, char** argv)
{
    if (argc != 2) {
        error_line("用法: censhuo_history_import 历史记录文件（例如 ~/.censhuo_software/history.sqlite3）");
        return 2;
    }
    try {
        const std::unique_ptr<RunHistory> target = RunHistory::open_configured();
        console_line("导入到: " + target->location());
        const ImportSummary s = import_history(std::filesystem::path(argv[1]), *target);
        console_line("✅ 导入完成：新增 " + std::to_string(s.added) + " 次运行（" + std::to_string(s.records) +
                     " 条记录），已存在 " + std::to_string(s.present) + " 次运行未重复导入");
        return 0;
    } catch (const std::exception& e) {
        error_line(std::string("❌ 导入失败: ") + redact_connection_text(e.what()));
        return 1;
    }
}

} // namespace censhuo::history
