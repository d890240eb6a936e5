#include "Framework/Orm/Statements.hpp"

#include "Framework/Core/Log.hpp"
#include "Framework/Orm/Errors.hpp"
#include "Framework/Orm/Sql.hpp"

#include <functional>
#include <unordered_map>

namespace fw::orm::detail {

namespace asio = boost::asio;

namespace {

// A statement ended for taking too long found the database as unusable as one that could not be reached: a
// read that timed out says nothing of whether the record exists, a write that timed out committed nothing.
bool unavailable(const pg::Error& e) { return e.connectionFailure() || e.timedOut(); }
Failure readFailure(const pg::Error& e) { return unavailable(e) ? Failure::Unreachable : Failure::QueryFailed; }
Failure writeFailure(const pg::Error& e) { return unavailable(e) ? Failure::Unreachable : Failure::Refused; }

// Compares table and relation by address, so an equal copy of a TableDef would get entries of its
// own.
struct Key {
    Shape shape;
    const TableDef* def;
    const Property* relation;
    bool operator==(const Key& o) const = default;
};
struct KeyHash {
    std::size_t operator()(const Key& k) const {
        // The shift keeps equal table and relation hashes from cancelling out; colliding keys are
        // still told apart by ==.
        return std::hash<const void*>()(k.def) ^ (std::hash<const void*>()(k.relation) << 1) ^
               static_cast<std::size_t>(k.shape);
    }
};
// Per loop thread, so that no lock is needed.
std::unordered_map<Key, std::string, KeyHash>& statements() {
    thread_local std::unordered_map<Key, std::string, KeyHash> cache;
    return cache;
}

}  // namespace

asio::awaitable<std::vector<pg::Result>> runQuery(std::vector<pg::Statement> stmts) {
    pg::Database* d = pg::defaultDatabase();
    if (!d) throw QueryError(Failure::Unreachable, "no database registered");
    try {
        // Awaited inside the try, so that errors raised while the statements run are translated
        // too.
        co_return co_await d->execute(std::move(stmts), log::requestLogger(), pg::Access::ReadOnly);
    } catch (const pg::Error& e) {
        throw QueryError(readFailure(e), e.what());
    }
}

asio::awaitable<std::vector<pg::Result>> runWrite(std::vector<pg::Statement> stmts) {
    pg::Database* d = pg::defaultDatabase();
    if (!d) throw SaveError(Failure::Unreachable, "no database registered");
    try {
        co_return co_await d->execute(std::move(stmts), log::requestLogger());
    } catch (const pg::Error& e) {
        throw SaveError(writeFailure(e), e.what());
    }
}

const std::string* findStatement(Shape shape, const TableDef& def, const Property* relation) {
    auto& cache = statements();
    auto it = cache.find(Key{shape, &def, relation});
    return it == cache.end() ? nullptr : &it->second;
}

const std::string& storeStatement(Shape shape, const TableDef& def, const Property* relation, std::string text) {
    // If the key is already present, emplace keeps the old text and returns that. Rehashing does
    // not move elements, so earlier references survive.
    return statements().emplace(Key{shape, &def, relation}, std::move(text)).first->second;
}

// Table "level" with columns id and name gives SELECT "id", "name" FROM "level"; selectList is
// already quoted.
std::string selectFrom(const TableDef& def) { return "SELECT " + def.selectList + " FROM " + quoteIdent(def.table); }

}  // namespace fw::orm::detail
