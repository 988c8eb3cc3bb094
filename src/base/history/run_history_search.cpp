// The search over every run's records, and the shop accounts the runs name.
#include "base/history/run_history.h"

#include "base/history/history_db.h"

#include <QString>

#include <algorithm>
#include <limits>

namespace censhuo::history {

using namespace db;

namespace {

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "抖音" is six bytes
// but two characters, so search() keeps it off the trigram index.
std::size_t utf8_length(const std::string& s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The trigram index answers only texts of three characters or more.
constexpr std::size_t kIndexedLength = 3;

// A full-text query of one phrase: the text itself, every character literal.
std::string phrase_query(const std::string& text)
{
    std::string q = "\"";
    for (char c : text) {
        q += c;
        // A double quote inside the phrase has to be doubled, or it would end the phrase early:
        // a"b becomes "a""b".
        if (c == '"')
            q += '"';
    }
    q += '"';
    return q;
}

} // namespace

// Builds one FROM and WHERE text and runs it twice, first for the full count, then for the rows up
// to the limit, so both apply the same criteria.
SearchResult db::SqliteBackend::search(const RecordSearch& q) const
{
    const std::string text = QString::fromStdString(q.text).trimmed().toStdString();
    // Texts long enough for the trigram index start from its matches; the LIKE test
    // then decides (it also serves the short texts, which read every record).
    const bool indexed = utf8_length(text) >= kIndexedLength;
    // The index's rowid packs the run id above the low 32 bits and seq into them: 12884901893 is 3
    // * 4294967296 + 5, so run 3, seq 5. Anything that writes records_text must keep this packing.
    std::string from = indexed ? " FROM records_text"
                                 " JOIN records r ON r.run_id = records_text.rowid >> 32"
                                 " AND r.seq = records_text.rowid & 4294967295"
                                 " JOIN runs ON runs.id = r.run_id"
                               : " FROM records r JOIN runs ON runs.id = r.run_id";
    // An always-true start lets each criterion append its own AND, and with none set every record
    // matches.
    std::string where = " WHERE 1";
    if (indexed)
        where += " AND records_text MATCH :phrase";
    // The parentheses keep the three ORs together; without them the criteria appended below would
    // bind only to the last one.
    if (!text.empty())
        where += " AND (r.kuaidino LIKE :pattern ESCAPE '\\' OR r.dingno LIKE :pattern ESCAPE '\\'"
                 " OR r.shop_name LIKE :pattern ESCAPE '\\')";
    if (q.platform)
        where += " AND runs.platform = :platform";
    if (q.shop_account)
        where += " AND runs.shop_account = :shop";
    if (q.workstation)
        where += " AND runs.workstation = :workstation";
    if (q.from)
        where += " AND runs.started_ms >= :from";
    if (q.to)
        where += " AND runs.started_ms < :to";

    // Each condition here must mirror the one that added its placeholder above, since a
    // placeholder is in the SQL only when its criterion is set.
    const auto bind_criteria = [&](Statement& s) {
        if (indexed)
            s.bind(":phrase", phrase_query(text));
        if (!text.empty())
            s.bind(":pattern", contains_pattern(text));
        if (q.platform)
            s.bind(":platform", platform_key(*q.platform));
        if (q.shop_account)
            s.bind(":shop", *q.shop_account);
        if (q.workstation)
            s.bind(":workstation", *q.workstation);
        if (q.from)
            s.bind(":from", std::int64_t{q.from->startOfDay().toMSecsSinceEpoch()});
        // The bound is the start of the following day and is exclusive, so from and to on the same
        // date cover that whole day.
        if (q.to)
            s.bind(":to", std::int64_t{q.to->addDays(1).startOfDay().toMSecsSinceEpoch()});
    };

    // Spans both statements, because another connection may write between the count and the list.
    ReadSnapshot snapshot(db_);
    SearchResult result;
    {
        Statement s(db_, ("SELECT count(*)" + from + where).c_str());
        bind_criteria(s);
        s.step();
        result.count = s.integer(0);
    }
    if (q.limit == 0 || result.count == 0)
        return result;
    // The reads below go by column position, so a new column belongs at the end, as workstation
    // (15) is.
    Statement s(db_, ("SELECT r.run_id, runs.platform, runs.shop_account, runs.started_ms, runs.finished_ms,"
                      " runs.lines_sent, runs.accepted_all, r.seq, r.dingno, r.tuitime, r.kuaidino, r.tuireason,"
                      " r.shop_name, r.upload_line, r.skipped, runs.workstation" +
                      from + where + " ORDER BY runs.started_ms DESC, runs.id DESC, r.seq LIMIT :limit")
                         .c_str());
    bind_criteria(s);
    // Capped because a larger size_t would turn negative in the cast, and SQLite treats a negative
    // LIMIT as no limit.
    s.bind(":limit", static_cast<std::int64_t>(
                         std::min<std::size_t>(q.limit, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))));
    while (s.step()) {
        RecordMatch m;
        m.run_id = s.integer(0);
        m.platform = platform_from_key(s.text(1)).value_or(Platform::pdd);
        m.shop_account = s.text(2);
        m.started = from_ms(s.integer(3));
        if (!s.is_null(4))
            m.finished = from_ms(s.integer(4));
        RecordInfo& r = m.record;
        r.seq = s.integer(7);
        r.dingno = s.field(8);
        r.tuitime = s.field(9);
        r.kuaidino = s.field(10);
        r.tuireason = s.field(11);
        r.shop_name = s.text(12);
        r.upload_line = s.text(13);
        // A NULL lines_sent means the run submitted nothing.
        r.state = record_state(m.finished.has_value(), s.integer(14) != 0, !s.is_null(5), s.integer(6) != 0);
        m.workstation = s.text(15);
        result.matches.push_back(std::move(m));
    }
    return result;
}

std::vector<std::string> db::SqliteBackend::shop_accounts() const
{
    Statement s(db_, "SELECT DISTINCT shop_account FROM runs ORDER BY shop_account");
    std::vector<std::string> out;
    while (s.step())
        out.push_back(s.text(0));
    return out;
}

} // namespace censhuo::history

namespace censhuo::history::db {

std::vector<std::string> SqliteBackend::workstations() const
{
    // The comparison drops NULL names as well as empty ones.
    Statement s(db_, "SELECT DISTINCT workstation FROM runs WHERE workstation <> '' ORDER BY workstation");
    std::vector<std::string> out;
    while (s.step())
        out.push_back(s.text(0));
    return out;
}

} // namespace censhuo::history::db
