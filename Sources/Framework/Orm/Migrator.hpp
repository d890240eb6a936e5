#pragma once
// Applies and reverts the migration list against the migration log.

#include "Framework/Db/Pg.hpp"
#include "Framework/Orm/Migration.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fw::orm {

inline constexpr std::string_view kMigrationLogTable = "_migration_log";

// The advisory locks that instances starting together take turns with. Earlier versions wait for the
// migrations' lock inside pg_advisory_lock, holding a snapshot all the while, which a concurrent index
// build waits for: so that lock is never held during a build, and the builds have a lock of their own.
inline constexpr std::int64_t kMigrationsLockKey = 0x68616c766f726e;      // "halvorn"
inline constexpr std::int64_t kIndexBuildsLockKey = 0x68616c766f726e69;   // "halvorni"

class Migrator {
public:
    Migrator(pg::Database& db, const std::vector<Migration>& list) : db_(db), list_(list) {}

    // Names of the list's entries that the log does not record, in list order.
    boost::asio::awaitable<std::vector<std::string>> pending();
    // Applies every pending migration as one new batch, holding the migrations' lock; each migration's
    // statements and its log record form one transaction. Then makes sure that every index that the applied
    // migrations make on a fresh database exists and is valid, and builds the others without blocking
    // writes, holding the builds' lock: a database migrated before a migration made an index gets it so.
    // Everything runs on one session of its own, so that what it does under a lock is done by the holder;
    // instances starting together take turns and each index is built once.
    boost::asio::awaitable<void> migrate();
    // Names of the migrations of the last batch, last applied first.
    boost::asio::awaitable<std::vector<std::string>> lastBatch();
    // Reverts the last batch (last applied first) and removes its names from the log.
    boost::asio::awaitable<void> revertLastBatch();
    // Reverts every applied migration, newest first.
    boost::asio::awaitable<void> revertAll();

private:
    using Names = std::set<std::string, std::less<>>;
    // The indexes to build, each with the reason its line gives, and a warning for each index whose name is
    // taken by something that the service does not replace.
    struct Planned {
        std::vector<std::pair<Index, const char*>> builds;
        std::vector<std::string> leftAlone;
    };
    struct AdvisoryLock {
        std::int64_t key;
        const char* work;  // what the holder is doing, for the line of the one that waits
    };
    static const AdvisoryLock kMigrationsLock, kIndexBuildsLock;

    // The statements of the work below go to the session when there is one, else to the loop's connection.
    boost::asio::awaitable<std::vector<pg::Result>> run(std::vector<pg::Statement> stmts);
    // Runs the work on a session of its own, opened for it and closed after.
    boost::asio::awaitable<void> onSession(boost::asio::awaitable<void> work);
    // Runs the work holding the advisory lock on the session; the lock is given back whether or not the work
    // succeeds (with the session, if that has ended).
    boost::asio::awaitable<void> whileLocked(const AdvisoryLock& lock, boost::asio::awaitable<void> work);
    boost::asio::awaitable<void> lock(const AdvisoryLock& lock);
    boost::asio::awaitable<void> ensureLog();
    boost::asio::awaitable<void> migrateAndKeepIndexes();
    // Applies the pending migrations and decides what to build.
    boost::asio::awaitable<void> applyAndPlan(Planned& plan);
    // Returns the names that the log records afterwards.
    boost::asio::awaitable<Names> applyPending();
    boost::asio::awaitable<Planned> planIndexes(const Names& applied);
    boost::asio::awaitable<void> buildIndexes();
    boost::asio::awaitable<void> build(const Index& index, const char* reason);
    // Runs one statement of an index build on the session while it reports the sessions that the statement
    // waits for.
    boost::asio::awaitable<void> watched(std::string sql, const Index& index);
    boost::asio::awaitable<void> reportWaits(const Index& index, int backendPid);
    // Runs a revert on a session, holding both locks.
    boost::asio::awaitable<void> reverting(boost::asio::awaitable<void> work);
    boost::asio::awaitable<void> revertLast();
    boost::asio::awaitable<void> revertEverything();
    boost::asio::awaitable<void> revertNames(std::vector<std::string> names);
    const Migration* find(const std::string& name) const;
    pg::Database& db_;
    const std::vector<Migration>& list_;
    pg::Session* session_ = nullptr;
};

}  // namespace fw::orm
