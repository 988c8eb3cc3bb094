#pragma once
// The run history in a PostgreSQL database that several workstations share.
// Internal to the history library (tests include it for the schema steps).

#include "base/history/history_backend.h"
#include "base/history/pg_connection.h"

#include <memory>
#include <string>
#include <vector>

namespace censhuo::history::pg {

// Step i brings the schema from version i to version i + 1 (table history_schema).
const std::vector<std::string>& migrations();
// Runs the steps the database still lacks, each in its own transaction with its
// version, under a transaction-level advisory lock so that two workstations opening
// the database at once do not both run a step. Returns the version reached; a
// database newer than the steps is refused (HistoryError) and left as it is.
int migrate(Connection& db, const std::vector<std::string>& steps);
// The version the database is at (0 before the first step).
int schema_version(Connection& db);

} // namespace censhuo::history::pg
