#pragma once
// Moving over to a shared database: the runs of a workstation's own SQLite history
// copied into the shared PostgreSQL history once. Each run is copied under a key
// made of what names it for good (its workstation, start, id, platform and shop
// account in the file), so a second import of the same file adds nothing. A run
// without a workstation name (recorded before names were kept) takes this
// workstation's. A run that was still open in the file is copied as it stood.

#include "base/history/run_history.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace censhuo::history {

struct ImportSummary {
    std::size_t added = 0;   // runs copied now
    std::size_t present = 0; // runs copied before, left alone
    std::size_t records = 0; // records of the runs copied now
};

// Throws HistoryError when the file cannot be read or the target is no shared database.
ImportSummary import_history(const std::filesystem::path& sqlite_file, RunHistory& target,
                             const std::string& workstation = {});

// censhuo_history_import FILE: the tool's body (exit status 0 done, 1 failed, 2 usage).
int import_history_main(int argc, char** argv);

} // namespace censhuo::history
