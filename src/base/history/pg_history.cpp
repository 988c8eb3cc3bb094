// The run history in a shared PostgreSQL database: the same tables and rules as the
// SQLite file, every value a bound parameter.
#include "base/history/pg_history.h"

#include "base/history/history_db.h"

#include <QString>

#include <algorithm>
#include <limits>

namespace censhuo::history::pg {

namespace {

// Key of the transaction-level lock that serialises the schema's steps.
constexpr std::int64_t kSchemaLock = 0x63656e7368756f01; // "censhuo" 1

// Steps of the schema. Never change a step that has shipped: add one.
const std::vector<std::string> kMigrations = {
    // 0 -> 1. Values of a record keep their kind in `kinds`, one letter per value in
    // column order (t text, i whole number, n absent). upload_line is matched by a hash
    // index (a line can be longer than a B-tree entry may be). A run copied from a
    // workstation's own history carries the import_key it was copied under, so a
    // second copy adds nothing.
    R"sql(
CREATE TABLE runs (
    id                BIGSERIAL PRIMARY KEY,
    platform          TEXT    NOT NULL,
    shop_account      TEXT    NOT NULL,
    vorn_account      TEXT    NOT NULL DEFAULT '',
    workstation       TEXT    NOT NULL DEFAULT '',
    shop_name         TEXT,
    started_ms        BIGINT  NOT NULL,
    finished_ms       BIGINT,
    after_sales_count BIGINT,
    intercept_count   BIGINT,
    lines_sent        BIGINT,
    success_count     BIGINT,
    failure_count     BIGINT,
    accepted_all      BOOLEAN NOT NULL DEFAULT false,
    result            TEXT    NOT NULL DEFAULT '',
    import_key        TEXT    UNIQUE
);
CREATE INDEX runs_newest ON runs (started_ms DESC, id DESC);
CREATE INDEX runs_by_shop ON runs (shop_account, started_ms);
CREATE INDEX runs_by_workstation ON runs (workstation, started_ms);
CREATE TABLE records (
    run_id      BIGINT  NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    seq         BIGINT  NOT NULL,
    dingno      TEXT,
    tuitime     TEXT,
    kuaidino    TEXT,
    tuireason   TEXT,
    kinds       TEXT    NOT NULL,
    shop_name   TEXT    NOT NULL,
    upload_line TEXT    NOT NULL,
    skipped     BOOLEAN NOT NULL DEFAULT false,
    PRIMARY KEY (run_id, seq)
);
CREATE INDEX records_by_line ON records USING hash (upload_line);
CREATE TABLE shop_leases (
    id           SERIAL PRIMARY KEY,
    platform     TEXT    NOT NULL,
    shop_account TEXT    NOT NULL,
    workstation  TEXT    NOT NULL DEFAULT '',
    holder_pid   INTEGER,
    taken_ms     BIGINT,
    UNIQUE (platform, shop_account)
);
)sql",
    // 1 -> 2. The workstation that last collected the shop and the server's time of
    // it: a series skips a shop another workstation collected since the series began.
    R"sql(
ALTER TABLE shop_leases ADD COLUMN collected_by TEXT, ADD COLUMN collected_at TIMESTAMPTZ;
)sql",
};

constexpr const char* kRunColumns =
    "SELECT id, platform, shop_account, vorn_account, shop_name, started_ms, finished_ms, after_sales_count,"
    " intercept_count, lines_sent, success_count, failure_count, result, accepted_all,"
    " (SELECT count(*) FROM records WHERE run_id = runs.id),"
    " (SELECT count(*) FROM records WHERE run_id = runs.id AND skipped), workstation"
    " FROM runs";

RunInfo read_run(const Result& r, int row)
{
    RunInfo info;
    info.id = r.integer(row, 0);
    info.platform = platform_from_key(r.text(row, 1)).value_or(Platform::pdd);
    info.shop_account = r.text(row, 2);
    info.vorn_account = r.text(row, 3);
    info.shop_name = r.opt_text(row, 4);
    info.started = db::from_ms(r.integer(row, 5));
    if (!r.is_null(row, 6))
        info.finished = db::from_ms(r.integer(row, 6));
    info.after_sales_count = r.opt_integer(row, 7);
    info.intercept_count = r.opt_integer(row, 8);
    info.lines_sent = r.opt_integer(row, 9);
    info.success_count = r.opt_integer(row, 10);
    info.failure_count = r.opt_integer(row, 11);
    info.result = r.text(row, 12);
    info.accepted_all = r.boolean(row, 13);
    info.record_count = r.integer(row, 14);
    info.skipped_count = r.integer(row, 15);
    info.workstation = r.text(row, 16);
    return info;
}

char kind_of(const Field& f)
{
    if (!f)
        return 'n';
    return std::holds_alternative<std::int64_t>(*f) ? 'i' : 't';
}

void add_field(Params& p, const Field& f)
{
    if (!f)
        p.add_null();
    else if (const auto* s = std::get_if<std::string>(&*f))
        p.add(*s);
    else
        p.add(std::get<std::int64_t>(*f));
}

Field read_field(const Result& r, int row, int col, char kind)
{
    if (kind == 'n' || r.is_null(row, col))
        return std::nullopt;
    if (kind == 'i')
        return Value(r.integer(row, col));
    return Value(r.text(row, col));
}

std::string kinds_of(const Field& a, const Field& b, const Field& c, const Field& d)
{
    return {kind_of(a), kind_of(b), kind_of(c), kind_of(d)};
}

// Latin capitals to small ones and nothing else, as the SQLite file's LIKE compares.
std::string ascii_lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

constexpr const char* kFold = "'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'";

// The record columns a record list reads, from alias r.
constexpr const char* kRecordColumns = "r.seq, r.dingno, r.tuitime, r.kuaidino, r.tuireason, r.kinds, r.shop_name,"
                                       " r.upload_line, r.skipped";

RecordInfo read_record(const Result& res, int row, int first)
{
    RecordInfo r;
    const std::string kinds = res.text(row, first + 5);
    const auto kind = [&](std::size_t i) { return i < kinds.size() ? kinds[i] : 't'; };
    r.seq = res.integer(row, first);
    r.dingno = read_field(res, row, first + 1, kind(0));
    r.tuitime = read_field(res, row, first + 2, kind(1));
    r.kuaidino = read_field(res, row, first + 3, kind(2));
    r.tuireason = read_field(res, row, first + 4, kind(3));
    r.shop_name = res.text(row, first + 6);
    r.upload_line = res.text(row, first + 7);
    return r;
}

class PostgresBackend final : public detail::Backend {
public:
    explicit PostgresBackend(const std::string& uri) : db_(uri)
    {
        migrate(db_, migrations());
    }

    int schema_version() const override { return pg::schema_version(db_); }
    std::string location() const override { return db_.location(); }
    bool shared() const override { return true; }

    std::int64_t start_run(const RunStart& start) override
    {
        Result r = db_.exec("INSERT INTO runs (platform, shop_account, vorn_account, started_ms, workstation)"
                            " VALUES ($1, $2, $3, $4, $5) RETURNING id",
                            Params()
                                .add(platform_key(start.platform))
                                .add(start.shop_account)
                                .add(start.vorn_account)
                                .add(db::to_ms(start.started))
                                .add(start.workstation));
        return r.integer(0, 0);
    }

    void set_shop_name(std::int64_t run, const std::string& shop_name) override
    {
        db_.in_transaction([&] {
            require_open_run(run);
            db_.exec("UPDATE runs SET shop_name = $2 WHERE id = $1", Params().add(run).add(shop_name));
        });
    }

    void add_records(std::int64_t run, const ReturnBatch& batch, const std::string& shop_name,
                     const std::vector<bool>& skipped) override
    {
        detail::check_batch(batch, skipped);
        db_.in_transaction([&] {
            require_open_run(run);
            const std::int64_t first =
                db_.exec("SELECT coalesce(max(seq) + 1, 0) FROM records WHERE run_id = $1", Params().add(run))
                    .integer(0, 0);
            std::vector<Row> rows;
            rows.reserve(batch.size());
            for (std::size_t i = 0; i < batch.size(); ++i)
                rows.push_back({first + static_cast<std::int64_t>(i), batch.dingno[i], batch.tuitime[i],
                                batch.kuaidino[i], batch.tuireason[i], shop_name, upload_line(batch, i, shop_name),
                                !skipped.empty() && skipped[i]});
            insert_rows(run, rows);
        });
    }

    void finish_run(std::int64_t run, const RunEnd& end) override
    {
        db_.in_transaction([&] {
            require_open_run(run);
            std::optional<std::int64_t> lines_sent;
            ImportCounts counts;
            if (end.upload) {
                lines_sent = db_.exec("SELECT count(*) FROM records WHERE run_id = $1 AND NOT skipped",
                                      Params().add(run))
                                 .integer(0, 0);
                counts = *end.upload;
            }
            db_.exec("UPDATE runs SET finished_ms = $2, after_sales_count = $3, intercept_count = $4, lines_sent = $5,"
                     " success_count = $6, failure_count = $7, accepted_all = $8, result = $9 WHERE id = $1",
                     Params()
                         .add(run)
                         .add(db::to_ms(end.finished))
                         .add(end.after_sales_count)
                         .add(end.intercept_count)
                         .add(lines_sent)
                         .add(counts.success)
                         .add(counts.failure)
                         .add(accepts_all_lines(lines_sent, counts))
                         .add(end.result));
        });
    }

    std::vector<RunInfo> runs() const override
    {
        Result r = db_.exec(std::string(kRunColumns) + " ORDER BY started_ms DESC, id DESC");
        std::vector<RunInfo> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(read_run(r, i));
        return out;
    }

    std::optional<RunInfo> run(std::int64_t id) const override
    {
        Result r = db_.exec(std::string(kRunColumns) + " WHERE id = $1", Params().add(id));
        if (r.rows() == 0)
            return std::nullopt;
        return read_run(r, 0);
    }

    std::vector<RecordInfo> records(std::int64_t run) const override
    {
        std::vector<RecordInfo> out;
        snapshot([&] {
            const std::optional<RunInfo> info = this->run(run);
            if (!info)
                return;
            Result r = db_.exec(std::string("SELECT ") + kRecordColumns + " FROM records r WHERE r.run_id = $1 ORDER BY r.seq",
                                Params().add(run));
            for (int i = 0; i < r.rows(); ++i) {
                RecordInfo rec = read_record(r, i, 0);
                rec.state = db::record_state(info->finished.has_value(), r.boolean(i, 8),
                                             info->lines_sent.has_value(), info->accepted_all);
                out.push_back(std::move(rec));
            }
        });
        return out;
    }

    SearchResult search(const RecordSearch& q) const override
    {
        const std::string text = QString::fromStdString(q.text).trimmed().toStdString();
        Params p;
        int n = 0;
        const auto next = [&] { return "$" + std::to_string(++n); };
        std::string where = " WHERE true";
        if (!text.empty()) {
            const std::string pattern = next();
            p.add(contains_pattern(ascii_lower(text)));
            std::string any;
            for (const char* col : {"r.kuaidino", "r.dingno", "r.shop_name"}) {
                if (!any.empty())
                    any += " OR ";
                any += std::string("translate(") + col + ", " + kFold + ") LIKE " + pattern + " ESCAPE '\\'";
            }
            where += " AND (" + any + ")";
        }
        if (q.platform) {
            where += " AND runs.platform = " + next();
            p.add(platform_key(*q.platform));
        }
        if (q.shop_account) {
            where += " AND runs.shop_account = " + next();
            p.add(*q.shop_account);
        }
        if (q.workstation) {
            where += " AND runs.workstation = " + next();
            p.add(*q.workstation);
        }
        if (q.from) {
            where += " AND runs.started_ms >= " + next();
            p.add(std::int64_t{q.from->startOfDay().toMSecsSinceEpoch()});
        }
        if (q.to) {
            where += " AND runs.started_ms < " + next();
            p.add(std::int64_t{q.to->addDays(1).startOfDay().toMSecsSinceEpoch()});
        }
        const std::string from = " FROM records r JOIN runs ON runs.id = r.run_id";
        SearchResult result;
        snapshot([&] {
            result.count = db_.exec("SELECT count(*)" + from + where, p).integer(0, 0);
            if (q.limit == 0 || result.count == 0)
                return;
            Params limited = p;
            limited.add(static_cast<std::int64_t>(
                std::min<std::size_t>(q.limit, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))));
            Result r = db_.exec("SELECT r.run_id, runs.platform, runs.shop_account, runs.started_ms, runs.finished_ms,"
                                " runs.lines_sent, runs.accepted_all, runs.workstation, " +
                                    std::string(kRecordColumns) + from + where +
                                    " ORDER BY runs.started_ms DESC, runs.id DESC, r.seq LIMIT $" +
                                    std::to_string(n + 1),
                                limited);
            for (int i = 0; i < r.rows(); ++i) {
                RecordMatch m;
                m.run_id = r.integer(i, 0);
                m.platform = platform_from_key(r.text(i, 1)).value_or(Platform::pdd);
                m.shop_account = r.text(i, 2);
                m.started = db::from_ms(r.integer(i, 3));
                if (!r.is_null(i, 4))
                    m.finished = db::from_ms(r.integer(i, 4));
                m.workstation = r.text(i, 7);
                m.record = read_record(r, i, 8);
                m.record.state =
                    db::record_state(m.finished.has_value(), r.boolean(i, 16), !r.is_null(i, 5), r.boolean(i, 6));
                result.matches.push_back(std::move(m));
            }
        });
        return result;
    }

    std::vector<std::string> shop_accounts() const override
    {
        return column("SELECT DISTINCT shop_account FROM runs ORDER BY shop_account");
    }

    std::vector<std::string> workstations() const override
    {
        return column("SELECT DISTINCT workstation FROM runs WHERE workstation <> '' ORDER BY workstation");
    }

    bool line_accepted(const std::string& line, const std::string& vorn_account) const override
    {
        return db_.exec("SELECT 1 FROM records JOIN runs ON runs.id = records.run_id"
                        " WHERE records.upload_line = $1 AND NOT records.skipped AND runs.vorn_account = $2"
                        " AND runs.finished_ms IS NOT NULL AND runs.accepted_all LIMIT 1",
                        Params().add(line).add(vorn_account))
                   .rows() > 0;
    }

    bool import_run(const RunInfo& run, const std::vector<RecordInfo>& records, const std::string& key) override
    {
        bool added = false;
        db_.in_transaction([&] {
            Result r = db_.exec(
                "INSERT INTO runs (platform, shop_account, vorn_account, workstation, shop_name, started_ms, finished_ms,"
                " after_sales_count, intercept_count, lines_sent, success_count, failure_count, accepted_all, result,"
                " import_key) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)"
                " ON CONFLICT (import_key) DO NOTHING RETURNING id",
                Params()
                    .add(platform_key(run.platform))
                    .add(run.shop_account)
                    .add(run.vorn_account)
                    .add(run.workstation)
                    .add(run.shop_name)
                    .add(db::to_ms(run.started))
                    .add(run.finished ? std::optional<std::int64_t>(db::to_ms(*run.finished)) : std::nullopt)
                    .add(run.after_sales_count)
                    .add(run.intercept_count)
                    .add(run.lines_sent)
                    .add(run.success_count)
                    .add(run.failure_count)
                    .add(run.accepted_all)
                    .add(run.result)
                    .add(key));
            if (r.rows() == 0)
                return; // copied before
            const std::int64_t id = r.integer(0, 0);
            std::vector<Row> rows;
            rows.reserve(records.size());
            for (const RecordInfo& rec : records)
                rows.push_back({rec.seq, rec.dingno, rec.tuitime, rec.kuaidino, rec.tuireason, rec.shop_name,
                                rec.upload_line, rec.state == RecordState::skipped});
            insert_rows(id, rows);
            added = true;
        });
        return added;
    }

private:
    struct Row {
        std::int64_t seq;
        Field dingno, tuitime, kuaidino, tuireason;
        std::string shop_name, upload_line;
        bool skipped;
    };

    // Many rows per statement: a remote database costs a round trip each.
    void insert_rows(std::int64_t run, const std::vector<Row>& rows)
    {
        constexpr std::size_t kPerStatement = 500;
        for (std::size_t start = 0; start < rows.size(); start += kPerStatement) {
            const std::size_t end = std::min(rows.size(), start + kPerStatement);
            std::string sql = "INSERT INTO records (run_id, seq, dingno, tuitime, kuaidino, tuireason, kinds, shop_name,"
                              " upload_line, skipped) VALUES ";
            Params p;
            int n = 0;
            for (std::size_t i = start; i < end; ++i) {
                const Row& row = rows[i];
                sql += i == start ? "(" : ", (";
                for (int c = 0; c < 10; ++c)
                    sql += (c ? ", $" : "$") + std::to_string(++n);
                sql += ")";
                p.add(run).add(row.seq);
                add_field(p, row.dingno);
                add_field(p, row.tuitime);
                add_field(p, row.kuaidino);
                add_field(p, row.tuireason);
                p.add(kinds_of(row.dingno, row.tuitime, row.kuaidino, row.tuireason))
                    .add(row.shop_name)
                    .add(row.upload_line)
                    .add(row.skipped);
            }
            db_.exec(sql, p);
        }
    }

    // The run must exist and not have ended; its row stays locked until the
    // transaction ends, so two writers of one run take turns.
    void require_open_run(std::int64_t run)
    {
        Result r = db_.exec("SELECT finished_ms FROM runs WHERE id = $1 FOR UPDATE", Params().add(run));
        if (r.rows() == 0)
            throw HistoryError("历史记录数据库出错: 没有编号为 " + std::to_string(run) + " 的运行");
        if (!r.is_null(0, 0))
            throw HistoryError("历史记录数据库出错: 运行 " + std::to_string(run) + " 已结束");
    }

    // Everything read in body comes from one snapshot.
    template <class F>
    void snapshot(F&& body) const
    {
        db_.exec_script("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        try {
            body();
            db_.exec_script("COMMIT");
        } catch (...) {
            try {
                db_.exec_script("ROLLBACK");
            } catch (const HistoryError&) {
            }
            throw;
        }
    }

    std::vector<std::string> column(const std::string& sql) const
    {
        Result r = db_.exec(sql);
        std::vector<std::string> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(r.text(i, 0));
        return out;
    }

    mutable Connection db_;
};

} // namespace

const std::vector<std::string>& migrations() { return kMigrations; }

int schema_version(Connection& db)
{
    if (!db.exec("SELECT to_regclass('history_schema') IS NOT NULL").boolean(0, 0))
        return 0;
    Result r = db.exec("SELECT version FROM history_schema");
    return r.rows() == 0 ? 0 : static_cast<int>(r.integer(0, 0));
}

int migrate(Connection& db, const std::vector<std::string>& steps)
{
    const int target = static_cast<int>(steps.size());
    for (;;) {
        int version = 0;
        bool done = false;
        db.in_transaction([&] {
            db.exec("SELECT pg_advisory_xact_lock($1)", Params().add(kSchemaLock));
            db.exec_script("CREATE TABLE IF NOT EXISTS history_schema (version INTEGER NOT NULL)");
            Result r = db.exec("SELECT version FROM history_schema");
            if (r.rows() == 0)
                db.exec("INSERT INTO history_schema (version) VALUES ($1)", Params().add(0));
            version = r.rows() == 0 ? 0 : static_cast<int>(r.integer(0, 0));
            if (version > target)
                throw HistoryError("历史记录数据库的版本 " + std::to_string(version) + " 比本程序支持的版本 " +
                                   std::to_string(target) + " 新，请使用新版程序");
            if (version == target) {
                done = true;
                return;
            }
            db.exec_script(steps[static_cast<std::size_t>(version)]);
            db.exec("UPDATE history_schema SET version = $1", Params().add(version + 1));
        });
        if (done)
            return version;
    }
}

} // namespace censhuo::history::pg

namespace censhuo::history::detail {

std::unique_ptr<Backend> open_postgres(const std::string& uri) { return std::make_unique<pg::PostgresBackend>(uri); }

} // namespace censhuo::history::detail
