/*
 * Opens libpq connections to the PostgreSQL server named by the environment and gives each test a
 * database created for it. A TestDatabase creates its database over a short-lived connection to
 * "postgres", hands out one connection of its own on demand, and drops the database when
 * destroyed. Failed connections and statements become std::runtime_error, except where tryExec
 * turns them into text and the destructor swallows them.
 */
#include "Support/TestDatabase.hpp"

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

namespace {
std::string envOr(const char* name, const char* dflt) {
    const char* v = std::getenv(name);
    return v ? v : dflt;
}

// The caller owns the returned connection and must PQfinish it. The final 0 makes libpq take `db`
// literally as a name instead of expanding it as a connection string.
PGconn* connectTo(const PgServer& s, const std::string& db) {
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "gssencmode", nullptr};
    const char* vals[] = {s.host.c_str(), s.port.c_str(), s.user.c_str(), s.password.c_str(), db.c_str(), "disable", "disable", nullptr};
    PGconn* c = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(c) != CONNECTION_OK) {
        // Copied before PQfinish, which frees the buffer that PQerrorMessage points into.
        std::string msg = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("cannot connect to the test PostgreSQL server: " + msg);
    }
    // Without this, libpq prints server notices to stderr, into the test output.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return c;
}
}  // namespace

PgServer PgServer::fromEnv() {
    PgServer s;
    s.host = envOr("TEST_PG_HOST", "");
    s.port = envOr("TEST_PG_PORT", "");
    s.user = envOr("TEST_PG_USER", "");
    s.password = envOr("TEST_PG_PASSWORD", "");
    // The password is not checked, since a server may let the user in without one.
    if (s.host.empty() || s.port.empty() || s.user.empty())
        throw std::runtime_error("TEST_PG_HOST, TEST_PG_PORT and TEST_PG_USER must name a PostgreSQL server (scripts/test.sh sets them)");
    return s;
}

SqlConnection::SqlConnection(const PgServer& server, const std::string& database) : conn_(connectTo(server, database)) {}

SqlConnection::~SqlConnection() {
    if (conn_) PQfinish(conn_);
}

std::vector<SqlConnection::Row> SqlConnection::query(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    std::vector<const char*> vals;
    // The pointers borrow from `params`, which outlives the call; a null pointer is sent as SQL
    // NULL.
    for (auto& p : params) vals.push_back(p ? p->c_str() : nullptr);
    // The extended protocol accepts a single statement per call; a script of several has to go
    // through simple().
    PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(vals.size()), nullptr, vals.data(), nullptr, nullptr, 0);
    auto st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        std::string msg = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error(msg + " [" + sql + "]");
    }
    std::vector<Row> rows;
    for (int i = 0; i < PQntuples(r); ++i) {
        Row row;
        for (int j = 0; j < PQnfields(r); ++j)
            row.push_back(PQgetisnull(r, i, j) ? std::nullopt : std::optional<std::string>(PQgetvalue(r, i, j)));
        rows.push_back(std::move(row));
    }
    PQclear(r);
    return rows;
}

void SqlConnection::simple(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    auto st = PQresultStatus(r);
    std::string msg = st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK ? "" : PQresultErrorMessage(r);
    PQclear(r);
    if (!msg.empty()) throw std::runtime_error(msg + " [" + sql + "]");
}

std::string SqlConnection::tryExec(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    try {
        query(sql, params);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string SqlConnection::scalar(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    auto rows = query(sql, params);
    if (rows.empty() || rows[0].empty() || !rows[0][0]) return "";
    return *rows[0][0];
}

TestDatabase::TestDatabase(std::string prefix) : TestDatabase(PgServer::fromEnv(), std::move(prefix)) {}

TestDatabase::TestDatabase(const PgServer& server, std::string prefix) : server_(server) {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // Process id, counter and random number keep names apart between parallel processes and within
    // one, e.g. "t_4321_0_57" and then "t_4321_1_902".
    name_ = prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
    SqlConnection admin(server_, "postgres");
    admin.query("CREATE DATABASE \"" + name_ + "\"");
}

SqlConnection& TestDatabase::sql() {
    // Connects at the first call; if that throws, sql_ stays null and the next call tries again.
    if (!sql_) sql_ = std::make_unique<SqlConnection>(server_, name_);
    return *sql_;
}

TestDatabase::~TestDatabase() {
    // Closes this object's own session before the drop; FORCE then ends sessions others still have
    // open, which would otherwise make DROP DATABASE fail.
    sql_.reset();
    try {
        SqlConnection admin(server_, "postgres");
        admin.tryExec("DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)");
    } catch (...) {
    }
}

fw::pg::Settings TestDatabase::clientSettings() const {
    fw::pg::Settings s;
    s.host = server_.host;
    // libpq takes the port as text, this client as a number; std::stoll throws if the text does
    // not start with one.
    s.port = std::stoll(server_.port);
    s.user = server_.user;
    s.password = server_.password;
    s.database = name_;
    return s;
}

}  // namespace testsupport
