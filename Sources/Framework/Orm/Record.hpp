#pragma once
// Records, queries, JSON coding and saving, all driven by a TableDef.

#include "Framework/Core/Log.hpp"
#include "Framework/Http/Http.hpp"
#include "Framework/Orm/Schema.hpp"

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fw::orm {

// One row of a table with whatever relations a query loaded.
struct Record {
    const TableDef* def = nullptr;
    std::vector<Value> values;  // one per property; used by properties that have a column
    // One per property; set for a relation the query loaded. A loaded parent holds 0 (unset optional
    // parent) or 1 record, an optional child 0 or 1, children and siblings any number.
    std::vector<std::optional<std::vector<Record>>> loaded;

    Record() = default;
    explicit Record(const TableDef& d);

    const Value& get(std::string_view member) const;
    void set(std::string_view member, Value v);
    std::optional<std::int64_t> id() const;
};

// Any failure to build or run a query: an unusable key token, a refused token shape, a database error, an
// unreadable row. Operations turn it into their own status and message. `status`/`reason` carry what the
// query itself would answer (e.g. 400 "Parameter missmatch."), for callers that want them.
struct QueryError : std::runtime_error {
    unsigned status;
    explicit QueryError(std::string what, unsigned status = 400) : std::runtime_error(std::move(what)), status(status) {}
};

// A body that is not a record of the table (wrong JSON, wrong kinds, missing parents).
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The database refused a write.
struct SaveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value that JSON cannot carry (a stored number that is not finite, for instance).
struct EncodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An update whose id matches no row.
struct NotFoundError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Page {
    std::vector<Record> items;
    std::int64_t page = 1, per = 10, total = 0;
};

struct Query {
    struct Filter {
        std::string_view column;
        Value value;
    };
    const TableDef* def = nullptr;
    const std::vector<Load>* loads = nullptr;  // nullptr: none
    std::vector<Filter> filters;               // equality, combined with AND

    // Every matching row with the eager loads; throws QueryError.
    boost::asio::awaitable<std::vector<Record>> all() const;
    // The first matching row (the database's order), or none; throws QueryError.
    boost::asio::awaitable<std::optional<Record>> first() const;
    // For queries without eager loads: the matching rows written straight from the database's answer as a
    // JSON array, or the first one as a JSON object (none: nullopt), without building records. Throws
    // QueryError as all()/first() do, and EncodeFailure when a value cannot be written.
    boost::asio::awaitable<std::string> allJson() const;
    boost::asio::awaitable<std::optional<std::string>> firstJson() const;
    // One page ordered by "id", with the count of all matching rows; throws QueryError.
    boost::asio::awaitable<Page> paginate(std::int64_t page, std::int64_t per) const;
};

// Starts a query over the table with its declared eager loads and no filter.
Query queryOf(const TableDef& def);

// The standard ObjQuery: on a route with ":x", opens the key token and restricts the query to the one id
// that its plain text names (exactly one field, a decimal integer with optional sign). Throws QueryError.
Query objQuery(const TableDef& def, const http::Request& req);

// The operation that opens key tokens (set once at start): plain text, or throws.
using TokenOpener = std::string (*)(std::string_view token);
void setTokenOpener(TokenOpener opener);

// Restricts the query to the id that one field of a key token's plain text names (a decimal integer with
// optional sign); throws QueryError for anything else.
void restrictToId(Query& q, std::string_view field);

// Opens the request's key token (parameter "x") to its plain text; throws QueryError when the segment is
// missing, not UTF-8, or does not open.
std::string openKeyToken(const http::Request& req);

// Strict decimal: ^[+-]?[0-9]+$ within the signed 64-bit range.
std::optional<std::int64_t> parseInt64(std::string_view s);

// Splits at every ':' keeping empty fields.
std::vector<std::string_view> splitFields(std::string_view s);

// ---- JSON -------------------------------------------------------------------------------------------------
// Parses a request body into a record of the table; throws DecodeError.
Record decodeRecord(const TableDef& def, std::string_view body);

void encodeRecord(std::string& out, const Record& r);
std::string encodeRecord(const Record& r);
std::string encodeRecords(const std::vector<Record>& rs);
std::string encodePage(const Page& p);

// "YYYY-MM-DDTHH:MM:SSZ"
std::string formatTimestamp(Timestamp t);
// RFC 3339 date-time ("2024-05-01T10:00:00Z", fractions and offsets allowed).
std::optional<Timestamp> parseTimestamp(std::string_view s);

// ---- saving -----------------------------------------------------------------------------------------------
enum class SaveKind { Inserted, Updated };

// Inserts a record without id, updates the row of a record with id. Sets the id (insert) and the timestamps
// on the record. Throws SaveError when the database refuses, NotFoundError when an update matches no row.
boost::asio::awaitable<SaveKind> save(Record& r);

// Deletes the record's row; throws SaveError when the database refuses.
boost::asio::awaitable<void> remove(const Record& r);

// The text form in which a value is sent as a statement parameter (nullopt: NULL).
std::optional<std::string> toSqlParam(const Value& v);

// Runs one parameterised statement (outside any model's standard operations, e.g. a targeted update) and
// gives the number of rows it affected; throws SaveError when the database refuses.
boost::asio::awaitable<std::int64_t> execute(std::string sql, std::vector<Value> params);

// A model type: `struct mdlLevel : fw::orm::Model<mdlLevel> { static const fw::orm::TableDef& def(); ... };`
// A model that needs a different query hides ObjQuery with its own.
template <class M>
struct Model {
    static TableRef ref() { return &M::def; }
    static Query ObjQuery(const http::Request& req) { return objQuery(M::def(), req); }
};

}  // namespace fw::orm
