#pragma once
// The database behind RunHistory: the SQLite file of one workstation, or a PostgreSQL
// database that several workstations share. Each backend keeps the same rules (one
// transaction per write, runs that refuse writes once ended, the acceptance rule);
// RunHistory only forwards. Internal to the history library.

#include "base/history/run_history.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace censhuo::history::detail {

class Backend {
public:
    virtual ~Backend() = default;

    virtual int schema_version() const = 0;
    virtual std::string location() const = 0;
    virtual bool shared() const = 0;

    virtual std::int64_t start_run(const RunStart& start) = 0;
    virtual void set_shop_name(std::int64_t run, const std::string& shop_name) = 0;
    virtual void add_records(std::int64_t run, const ReturnBatch& batch, const std::string& shop_name,
                             const std::vector<bool>& skipped) = 0;
    virtual void finish_run(std::int64_t run, const RunEnd& end) = 0;

    virtual std::vector<RunInfo> runs() const = 0;
    virtual std::optional<RunInfo> run(std::int64_t id) const = 0;
    virtual std::vector<RecordInfo> records(std::int64_t run) const = 0;
    virtual SearchResult search(const RecordSearch& search) const = 0;
    virtual std::vector<std::string> shop_accounts() const = 0;
    virtual std::vector<std::string> workstations() const = 0;
    virtual bool line_accepted(const std::string& upload_line, const std::string& vorn_account) const = 0;
    virtual bool import_run(const RunInfo& run, const std::vector<RecordInfo>& records, const std::string& key) = 0;
};

std::unique_ptr<Backend> open_sqlite(const std::filesystem::path& file);
// uri: a libpq connection URI. Throws HistoryError (its text never holds a password).
std::unique_ptr<Backend> open_postgres(const std::string& uri);

// A batch whose lists differ in length, or skip marks of another length: refused whole.
void check_batch(const ReturnBatch& batch, const std::vector<bool>& skipped);

} // namespace censhuo::history::detail
