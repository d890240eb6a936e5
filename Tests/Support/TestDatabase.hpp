#pragma once
// Test access to the throwaway PostgreSQL server that scripts/test.sh starts (TEST_PG_HOST, TEST_PG_PORT,
// TEST_PG_USER, TEST_PG_PASSWORD). Each test database is created fresh and dropped afterwards.

#include "Framework/Db/Pg.hpp"

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct PgServer {
    std::string host, port, user, password;
    static PgServer fromEnv();  // fails the test run with a clear message when unset
};

// A synchronous connection for test set-up and inspection (never used by the service itself).
class SqlConnection {
public:
    SqlConnection(const PgServer& server, const std::string& database);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    using Row = std::vector<std::optional<std::string>>;
    // Runs a statement with text parameters; throws std::runtime_error with the server's message on failure.
    std::vector<Row> query(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
    // Runs statements with the simple query protocol, as psql does; throws as query() does.
    void simple(const std::string& sql);
    // Runs a statement; returns the error message, or "" on success.
    std::string tryExec(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
    // First column of the first row ("" for NULL or no row).
    std::string scalar(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});

private:
    PGconn* conn_ = nullptr;
};

// A database of its own, created on construction and dropped on destruction.
class TestDatabase {
public:
    explicit TestDatabase(std::string prefix = "t");
    // On another server than the shared one.
    TestDatabase(const PgServer& server, std::string prefix);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const PgServer& server() const { return server_; }
    const std::string& name() const { return name_; }
    // Settings of the service's own PostgreSQL client for this database.
    fw::pg::Settings clientSettings() const;
    SqlConnection& sql();

private:
    PgServer server_;
    std::string name_;
    std::unique_ptr<SqlConnection> sql_;
};

}  // namespace testsupport
