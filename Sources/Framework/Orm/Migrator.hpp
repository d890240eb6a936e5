#pragma once
// Applies and reverts the migration list against the migration log.

#include "Framework/Db/Pg.hpp"
#include "Framework/Orm/Migration.hpp"

#include <boost/asio/awaitable.hpp>
#include <set>
#include <string>
#include <vector>

namespace fw::orm {

inline constexpr std::string_view kMigrationLogTable = "_migration_log";

class Migrator {
public:
    Migrator(pg::Database& db, const std::vector<Migration>& list) : db_(db), list_(list) {}

    // Names of the list's entries that the log does not record, in list order.
    boost::asio::awaitable<std::vector<std::string>> pending();
    // Applies every pending migration as one new batch; each migration's statements and its log record form
    // one transaction. Then makes sure that every index that the applied migrations make on a fresh database
    // exists and is valid, and builds the others without blocking writes: a database migrated before a
    // migration made an index gets it so. Holds an advisory lock throughout, so that instances starting
    // together take turns and each index is built once.
    boost::asio::awaitable<void> migrate();
    // Names of the migrations of the last batch, last applied first.
    boost::asio::awaitable<std::vector<std::string>> lastBatch();
    // Reverts the last batch (last applied first) and removes its names from the log.
    boost::asio::awaitable<void> revertLastBatch();
    // Reverts every applied migration, newest first.
    boost::asio::awaitable<void> revertAll();

private:
    boost::asio::awaitable<void> ensureLog();
    // Runs the work holding the advisory lock; the lock is given back whether or not the work succeeds.
    boost::asio::awaitable<void> whileLocked(boost::asio::awaitable<void> work);
    boost::asio::awaitable<void> lock();
    // Returns the names that the log records afterwards.
    boost::asio::awaitable<std::set<std::string, std::less<>>> applyPending();
    boost::asio::awaitable<void> keepIndexes(const std::set<std::string, std::less<>>& applied);
    boost::asio::awaitable<void> migrateAndKeepIndexes();
    boost::asio::awaitable<void> revertLast();
    boost::asio::awaitable<void> revertEverything();
    boost::asio::awaitable<void> revertNames(std::vector<std::string> names);
    const Migration* find(const std::string& name) const;
    pg::Database& db_;
    const std::vector<Migration>& list_;
};

}  // namespace fw::orm
