/*
 * Runs a private PostgreSQL server for tests by driving initdb and pg_ctl as child processes, and
 * creates databases in it through libpq. Construction goes folder, password file, initdb,
 * PGPASSWORD, start: initdb takes the password from the file, while later libpq connections take
 * it from the environment. Every server program goes through run_server_tool, which switches the
 * user under root. running_ records whether the destructor still has a server to stop.
 */
#include "tests/support/pg_cluster.h"
#include "tests/support/processes.h"

#include <libpq-fe.h>

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace censhuo::testing {

namespace {

// The server's -p option and uri() must agree on this, since libpq derives the socket's file name
// from the port.
constexpr int kPort = 5432; // only names the socket file: the folder is the cluster's own

std::string server_bindir()
{
    // A variable that is set but empty counts as unset and falls back to the compiled-in folder.
    if (const char* v = std::getenv("CENSHUO_PG_BINDIR"); v && *v)
        return v;
    return PG_BINDIR;
}

bool as_root() { return ::geteuid() == 0; }

// nobody's ids, for the folder the server owns when the tests run as root.
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNogroupGid = 65534;

std::string random_password()
{
    // sizeof counts the closing NUL, hence the minus 1: 56 characters, indexes 0 to 55.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string p = "pw-";
    for (int i = 0; i < 24; ++i)
        p += alphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof(alphabet) - 1))];
    return p;
}

} // namespace

PgCluster::PgCluster() : password_(random_password())
{
    // Under /tmp when root: the server's user must reach the folder through every parent.
    const fs::path base = as_root() ? fs::path("/tmp") : fs::temp_directory_path();
    std::string pattern = (base / "censhuo-pg-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("PgCluster: cannot make a temporary folder");
    folder_ = pattern;
    const fs::path pwfile = fs::path(folder_) / "pwfile";
    {
        std::ofstream out(pwfile);
        out << password_ << "\n";
    }
    ::chmod(pwfile.c_str(), 0600);
    // mkdtemp gives the folder mode 0700 and the password file is 0600, so without a new owner
    // nobody could neither enter the one nor read the other.
    if (as_root()) {
        if (::chown(folder_.c_str(), kNobodyUid, kNogroupGid) != 0 || ::chown(pwfile.c_str(), kNobodyUid, kNogroupGid) != 0)
            throw std::runtime_error("PgCluster: cannot hand the folder to nobody");
    }
    std::string output;
    const int rc = run_server_tool("initdb", {"-D", folder_ + "/data", "-U", user_, "--pwfile=" + pwfile.string(),
                                              "--auth-local=scram-sha-256", "--auth-host=scram-sha-256",
                                              "--encoding=UTF8", "--locale=C.UTF-8", "--no-sync"},
                                   &output);
    // Removed before rc is looked at, so the password file goes whether or not initdb succeeded.
    fs::remove(pwfile);
    if (rc != 0)
        throw std::runtime_error("PgCluster: initdb failed: " + output);
    ::setenv("PGPASSWORD", password_.c_str(), 1);
    start();
}

PgCluster::~PgCluster()
{
    // An immediate stop skips the shutdown checkpoint, which costs nothing as the data is deleted
    // next.
    if (running_)
        run_server_tool("pg_ctl", {"-D", folder_ + "/data", "-m", "immediate", "-w", "stop"});
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

PgCluster& PgCluster::shared()
{
    static const std::unique_ptr<PgCluster> cluster = std::make_unique<PgCluster>();
    return *cluster;
}

int PgCluster::run_server_tool(const std::string& tool, const std::vector<std::string>& args,
                               std::string* output) const
{
    QStringList arguments;
    QString program = QString::fromStdString(server_bindir() + "/" + tool);
    if (as_root()) {
        // As root the command becomes "runuser -u nobody -- <bindir>/initdb -D ...": the "--"
        // keeps runuser from taking the tool's options as its own.
        arguments << "-u" << "nobody" << "--" << program;
        program = QStringLiteral("runuser");
    }
    for (const std::string& a : args)
        arguments << QString::fromStdString(a);
    // runuser switches the user; the environment (PGPASSWORD included) goes on as it is.
    ChildOptions options;
    options.args = arguments;
    options.folder = QString::fromStdString(folder_);
    const ProgramRun run = run_program(program, options, std::chrono::minutes(2));
    if (output)
        *output = run.text + run.errors;
    // A tool that hung is killed and counts as failed (-1), never as done.
    return run.exit_code;
}

std::string PgCluster::log_text() const
{
    std::ifstream in(fs::path(folder_) / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void PgCluster::start()
{
    std::string output;
    // pg_ctl waits up to 60 seconds, less than run_server_tool's two minutes, so it can give up by
    // itself and its message reaches the exception.
    const int rc = run_server_tool(
        "pg_ctl", {"-D", folder_ + "/data", "-l", folder_ + "/server.log", "-w", "-t", "60", "-o",
                   "-k " + folder_ + " -h '' -p " + std::to_string(kPort), "start"},
        &output);
    if (rc != 0)
        throw std::runtime_error("PgCluster: the server did not start: " + output + "\n" + log_text());
    running_ = true;
}

void PgCluster::stop()
{
    run_server_tool("pg_ctl", {"-D", folder_ + "/data", "-m", "fast", "-w", "stop"});
    running_ = false;
}

std::string PgCluster::uri(const std::string& database) const
{
    // The host parameter is a folder, which libpq takes as the place of the socket.
    return "postgresql:///" + database + "?host=" + folder_ + "&port=" + std::to_string(kPort) + "&user=" + user_;
}

std::string PgCluster::create_database()
{
    const std::string name = "history_test_" + std::to_string(++next_database_);
    PGconn* c = PQconnectdb(uri("postgres").c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish frees it.
        const std::string e = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("PgCluster: cannot connect: " + e);
    }
    char* ident = PQescapeIdentifier(c, name.c_str(), name.size());
    PGresult* r = PQexec(c, ("CREATE DATABASE " + std::string(ident)).c_str());
    PQfreemem(ident);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    const std::string e = PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    if (!ok)
        throw std::runtime_error("PgCluster: CREATE DATABASE failed: " + e);
    return name;
}

} // namespace censhuo::testing
