#pragma once
// Where the run history is kept and under which workstation name this computer
// records its runs.
//
// history_database (setting, or CENSHUO_HISTORY_DATABASE): empty for the SQLite file
// of this workstation; a libpq connection URI for a PostgreSQL database that several
// workstations share, e.g. postgresql://user@host:5432/censhuo or, over a Unix
// socket, postgresql:///censhuo?host=/run/postgresql&user=censhuo. The password comes
// from PGPASSWORD or ~/.pgpass (libpq reads them itself); a password written into
// the URI works but never appears in a message.
//
// workstation_name (setting, or CENSHUO_WORKSTATION_NAME): defaults to the computer's
// name.

#include <string>

namespace censhuo::history {

std::string history_database();
std::string workstation_name();

// "postgresql://" or "postgres://".
bool is_postgres_uri(const std::string& text);

// A connection URI or key=value text with any password replaced by "***": the
// user-info password of a URI and a password=... parameter or key. Every message
// that names the database goes through here.
std::string redact_connection_text(const std::string& text);

} // namespace censhuo::history
