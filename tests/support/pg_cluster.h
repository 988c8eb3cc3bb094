#pragma once
// A throwaway PostgreSQL cluster for a test program: initdb and pg_ctl (Debian's
// postgresql package) in a temporary folder of its own, listening only on a Unix
// socket in that folder, password authentication (scram-sha-256) for its one user.
// The password is set in PGPASSWORD for this process and its children, as an
// operator would set it, so no URI carries it. Run as root, the server runs as the
// unprivileged user nobody (PostgreSQL refuses root), owning the folder.
//
// One cluster per test program: PgCluster::shared() starts it on first use and stops
// it when the program ends.

#include <string>
#include <vector>

namespace censhuo::testing {

class PgCluster {
public:
    PgCluster();  // throws std::runtime_error with the server's log when it cannot start
    ~PgCluster(); // stops the server and removes the folder
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    static PgCluster& shared();

    // A libpq URI for a database of the cluster (no password in it).
    std::string uri(const std::string& database) const;
    // A new empty database; its name.
    std::string create_database();
    // A new empty database; its URI.
    std::string fresh_uri() { return uri(create_database()); }

    // Stops the server (fast shutdown: connections are closed) and starts it again.
    void stop();
    void start();
    bool running() const { return running_; }

    const std::string& folder() const { return folder_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

private:
    // Runs a server program (as nobody when this process is root); its exit code.
    int run_server_tool(const std::string& tool, const std::vector<std::string>& args, std::string* output = nullptr) const;
    std::string log_text() const;

    std::string folder_;
    std::string user_ = "censhuo_test";
    std::string password_;
    int next_database_ = 0;
    bool running_ = false;
};

} // namespace censhuo::testing
