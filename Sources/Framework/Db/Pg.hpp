#pragma once
// Asynchronous PostgreSQL access over libpq: one connection per event loop, opened lazily, in pipeline mode.
// Every execute() call is one batch of statements, so concurrent requests on a loop share the connection
// without waiting for each other's round trips, and the statements of one batch run in one implicit
// transaction. Read-only batches that go out together share one sync point (see Access). Statements are
// prepared once per connection. Results come in binary format.

#include "Framework/Core/Log.hpp"
#include "Framework/Core/Loops.hpp"
#include "Framework/Db/Failure.hpp"
#include "Framework/Db/Result.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::pg {

struct Settings {
    std::string host = "localhost";
    std::int64_t port = 5432;
    std::string user = "trelbin";
    std::optional<std::string> password;
    std::string database = "qz";
    std::chrono::milliseconds connectWait{10000};  // how long setting up a connection may take
    // The request limit: how long a batch on a loop's connection may take from when it is handed to the
    // client to its answer, the batches queued ahead of it on the connection included. The server itself ends
    // a statement that runs longer (the connection's statement_timeout is this limit, or the shorter one that
    // the role or database sets), and a batch that writes ends with a look at the server's clock that rolls
    // it back once its limit has passed, so that a batch answered as failed commits nothing, then or later.
    std::chrono::milliseconds requestLimit{10000};
    // How much longer than its limit a batch waits for its answer before it fails all the same (the answer
    // to a commit made just before the limit may be on its way), and how long past the limit a connection
    // with batches in flight may say nothing at all before it is given up.
    std::chrono::milliseconds answerMargin{1000};
    // Turns the host name into the address to connect to; empty: the system's resolver, off the loop
    // thread. Tests put a lookup here that they hold and release.
    std::function<boost::asio::awaitable<std::string>(const std::string& host)> hostLookup;
};

struct Statement {
    std::string sql;
    std::vector<std::optional<std::string>> params = {};  // text format; nullopt is NULL
    bool prepare = true;  // false: an unnamed statement, for schema changes and one-off statements
};

// Builds a batch without a braced list (braced temporaries inside co_await trip up GCC 12's coroutines).
template <class... S>
std::vector<Statement> batchOf(S&&... s) {
    std::vector<Statement> v;
    v.reserve(sizeof...(S));
    (v.push_back(std::forward<S>(s)), ...);
    return v;
}

// What a batch does to the database. Writing batches are closed by a sync point each, so each one commits
// or fails alone. Read-only batches sent in the same transmission share one sync point: the server then
// finishes one implicit transaction and sends one answer for all of them instead of one each. Each still
// gets its own results; when one of them fails, the server skips the ones after it up to the sync point,
// and those are sent again, so a read fails only for its own cause.
enum class Access { ReadWrite, ReadOnly };

class Client;

// A server session of its own on the loop that opened it, beside the loop's shared connection, for work
// whose state lives in the session: an advisory lock, a setting. Its first batch opens its connection, and
// no other connection ever takes its place: once that is lost or closed, every batch fails at once, so
// nothing runs outside what the session held. The server ends what the session held with it. Its statements
// have no limit: the request limit does not apply, and the time-outs that the role or the database may set
// (statement_timeout, lock_timeout, the idle time-outs) are off for it. Used and destroyed only on its
// loop's thread.
class Session {
public:
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // As Database::execute, on this session's connection.
    boost::asio::awaitable<std::vector<Result>> execute(std::vector<Statement> stmts, const log::Logger& logger);
    // The session's server process (for pg_stat_activity, pg_blocking_pids); 0 while it is not open.
    int backendPid() const;
    // Its connection was lost or closed: no batch will run any more.
    bool ended() const;

private:
    friend class Database;
    Session(boost::asio::io_context& loop, const Settings& settings);
    boost::asio::io_context& loop_;
    std::shared_ptr<Client> client_;
};

class Database {
public:
    Database(EventLoopGroup& loops, Settings settings);
    ~Database();
    const Settings& settings() const { return settings_; }

    // Runs the statements as one batch on the calling loop's connection and gives one result per statement,
    // within the request limit and its margin (see Settings); a write whose commit the server began within
    // the limit is answered when the server answers it, or when its connection says nothing for as long and
    // its server process is ended. Throws pg::Error, which is also logged at warning through `logger`: the
    // first of a kind at once, identical ones at most once a second per loop with their count. A batch that
    // fails has committed nothing and commits nothing later, except when the commit was on its way or under
    // way and its word never came: the connection was lost (not ended by the server), its server process was
    // ended while the commit waited for a standby or the disk, or that process could not be reached to end
    // it. The server may then have committed it, and one whose commit was under way may commit later. Must
    // be called from a coroutine running on a loop thread of the group.
    boost::asio::awaitable<std::vector<Result>> execute(std::vector<Statement> stmts, const log::Logger& logger,
                                                        Access access = Access::ReadWrite);

    // How long closing waits for each loop before it leaves a stuck loop's client to that loop.
    static constexpr std::chrono::milliseconds kLoopWait{5000};

    // Closes every connection (each on its own loop) and waits for that, at most `loopWait` for each loop;
    // called at shut-down. A loop that is still busy then closes its connection when it gets there.
    void closeAll(std::chrono::milliseconds loopWait = kLoopWait);

    // A session of its own on the calling loop; called from a loop thread of the group.
    std::unique_ptr<Session> openSession();

private:
    Client& local();
    EventLoopGroup& loops_;
    Settings settings_;
    std::vector<std::unique_ptr<Client>> clients_;
};

// The database registered by configure (nullptr before).
Database* defaultDatabase();
void setDefaultDatabase(Database* db);

}  // namespace fw::pg
