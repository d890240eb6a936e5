#pragma once
// Servers of a test's own, beside the shared cluster of scripts/test.sh: a throwaway PostgreSQL cluster whose
// processes run with an environment of the test's choosing (a clock of their own, say), and a PgBouncer in
// front of a server. Each is stopped and deleted with its object. Where the pooler cannot run here (its
// package is missing), `unavailable()` says why, and the test skips.

#include "Support/TestDatabase.hpp"

#include <map>
#include <string>

namespace testsupport {

class PrivateCluster {
public:
    // `serverEnv`: variables for the server's processes.
    explicit PrivateCluster(const std::map<std::string, std::string>& serverEnv = {});
    ~PrivateCluster();
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    const PgServer& server() const { return server_; }

private:
    std::string base_;  // the cluster directory
    PgServer server_;
};

// PgBouncer in session mode, its defaults otherwise, for every database of `server`, with the server's own
// user and password.
class PgBouncer {
public:
    explicit PgBouncer(const PgServer& server);
    ~PgBouncer();
    PgBouncer(const PgBouncer&) = delete;
    PgBouncer& operator=(const PgBouncer&) = delete;

    const std::string& unavailable() const { return unavailable_; }
    // The server as clients reach it through the pooler.
    const PgServer& server() const { return pooled_; }
    // What it logged so far.
    std::string log() const;

private:
    std::string unavailable_;
    std::string dir_;
    int pid_ = -1;
    PgServer pooled_;
};

}  // namespace testsupport
