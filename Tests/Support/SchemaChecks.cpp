/*
 * Reads PostgreSQL's catalogs into strings and sets that tests compare with what they expect.
 * columnsOf and foreignKeysOf also check as they read, so a wrong nullability or key action is
 * reported even if the caller ignores the result. Other functions look up steps in the migration
 * list and log, or run a step's statements directly on the test's connection. The last ones drop
 * plain indexes, parse what a start prints about building them, and migrate a fresh database whose
 * indexes and log can serve as the reference.
 */
#include "Support/SchemaChecks.hpp"

#include "App/migrations.hpp"
#include "Framework/Orm/Codec.hpp"
#include "Support/ServiceFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>

namespace testsupport {

namespace {

// Steps in the complete migration list.
constexpr std::size_t kCompleteMigrationCount = 121;

// Quoting keeps upper-case letters, which PostgreSQL folds to lower case in a bare name.
std::string quoted(const std::string& table) { return "\"" + table + "\""; }

}  // namespace

std::string columnsOf(SqlConnection& sql, const std::string& table, const std::set<std::string>& notNull) {
    // Positive attnum values leave out the system columns, and attisdropped is needed because a
    // dropped column keeps its row in pg_attribute.
    auto rows = sql.query(
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, a.attidentity, "
        "pg_get_expr(d.adbin, d.adrelid) FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
        "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
        "WHERE c.relname = $1 AND c.relnamespace = 'public'::regnamespace AND a.attnum > 0 "
        "AND NOT a.attisdropped ORDER BY a.attnum",
        {table});
    std::string out;
    for (auto& r : rows) {
        const std::string& column = *r[0];
        std::string type = *r[1];
        // Only this exact spelling is shortened; a type with a precision, "timestamp(3) with time
        // zone", stays as it is.
        if (type == "timestamp with time zone") type = "timestamptz";
        out += (out.empty() ? "" : " ") + column + ":" + type;
        bool isId = column == "id";
        // `||` binds tighter than `?:`, so this expects "t" for "id" and the listed columns and
        // "f" for the others.
        EXPECT_EQ(*r[2], isId || notNull.count(column) ? "t" : "f") << table << "." << column << " nullability";
        // attidentity is 'd' for GENERATED BY DEFAULT and 'a' for GENERATED ALWAYS, so an "id"
        // that refuses given values fails here.
        EXPECT_EQ(r[3].value_or(""), isId ? "d" : "") << table << "." << column << " identity";
        // An identity column has no row in pg_attrdef, so "id" passes too, while a serial column
        // would show its nextval() default.
        EXPECT_FALSE(r[4].has_value()) << table << "." << column << " has a default";
    }
    return out;
}

void expectTableShapes(SqlConnection& sql, const std::vector<TableShape>& tables) {
    for (auto& want : tables) {
        SCOPED_TRACE(want.table);
        EXPECT_EQ(columnsOf(sql, want.table, want.notNull), want.columns);

        std::vector<std::string> primaryKeys;
        // One row for a primary key, its columns joined in table order: a key over id and value
        // gives "id,value", and a table without a key leaves the list empty. Both differ from
        // {"id"}.
        for (auto& r : sql.query("SELECT string_agg(a.attname, ',' ORDER BY a.attnum) FROM pg_constraint k "
                                 "JOIN pg_class c ON c.oid = k.conrelid "
                                 "JOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = ANY (k.conkey) "
                                 "WHERE c.relname = $1 AND c.relnamespace = 'public'::regnamespace AND k.contype = 'p' "
                                 "GROUP BY k.oid",
                                 {want.table}))
            primaryKeys.push_back(*r[0]);
        EXPECT_EQ(primaryKeys, std::vector<std::string>{"id"}) << "primary key";

        // The index definition from its method on, the name left out: "unique btree (value)". The plain
        // indexes of link columns are checked over the whole schema at once (SchemaIndexesTest).
        std::multiset<std::string> indexes;
        for (auto& r : sql.query("SELECT pg_get_indexdef(i.indexrelid) FROM pg_index i "
                                 "JOIN pg_class c ON c.oid = i.indrelid "
                                 "WHERE c.relname = $1 AND c.relnamespace = 'public'::regnamespace "
                                 "AND NOT i.indisprimary AND i.indisunique",
                                 {want.table})) {
            const std::string& def = *r[0];
            // " USING " is 7 characters long: "CREATE UNIQUE INDEX x ON public.t USING btree
            // (value)" is cut to "btree (value)" and stored as "unique btree (value)". The WHERE
            // clause of a partial index stays in the text and so takes part in the comparison.
            auto method = def.find(" USING ");
            std::string shape = method == std::string::npos ? def : def.substr(method + 7);
            indexes.insert("unique " + shape);
        }
        EXPECT_EQ(indexes, want.indexes) << "unique constraints";
    }
}

ForeignKeys foreignKeysOf(SqlConnection& sql, const std::string& table) {
    // conkey[1] and confkey[1] are the first column pair of a key (these arrays count from 1),
    // which describes a single-column key in full.
    auto rows = sql.query(
        "SELECT a.attname, f.relname, fa.attname, k.confdeltype, k.confupdtype "
        "FROM pg_constraint k JOIN pg_class c ON c.oid = k.conrelid JOIN pg_class f ON f.oid = k.confrelid "
        "JOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = k.conkey[1] "
        "JOIN pg_attribute fa ON fa.attrelid = k.confrelid AND fa.attnum = k.confkey[1] "
        "WHERE k.contype = 'f' AND c.relname = $1 AND c.relnamespace = 'public'::regnamespace",
        {table});
    ForeignKeys out;
    for (auto& r : rows) {
        out.insert(*r[0] + "->" + *r[1] + "." + *r[2]);
        // 'a' is the catalog's code for NO ACTION, which is also what a key gets when its
        // definition names no action.
        EXPECT_EQ(*r[3], "a") << table << "." << *r[0] << " on delete";
        EXPECT_EQ(*r[4], "a") << table << "." << *r[0] << " on update";
    }
    return out;
}

void expectForeignKeys(SqlConnection& sql, const std::map<std::string, ForeignKeys>& byTable) {
    // A missing key fails as an extra one does, and {} demands a table without foreign keys.
    // Tables that are not in the map are not looked at.
    for (auto& [table, keys] : byTable) EXPECT_EQ(foreignKeysOf(sql, table), keys) << table;
}

void runStatements(SqlConnection& sql, const std::vector<fw::orm::Sql>& statements) {
    // No transaction is opened here: unless the caller has one open, statements before a refused
    // one stay applied.
    for (auto& s : statements) {
        std::vector<std::optional<std::string>> params;
        for (auto& v : s.params) params.push_back(fw::orm::bindParam(v));
        sql.query(s.text, params);
    }
}

std::vector<std::string> migrationNames() {
    std::vector<std::string> names;
    for (auto& m : migrationList()) names.push_back(m.name);
    return names;
}

std::ptrdiff_t indexOf(const std::vector<std::string>& names, const std::string& name) {
    // A missing step compares as later than every step that is present, so a test of order should
    // first make sure that both are there.
    return std::find(names.begin(), names.end(), name) - names.begin();
}

void expectMigrationPlaces(const std::map<int, std::string>& expected) {
    auto names = migrationNames();
    std::vector<std::string> ours, want;
    // The outer loop runs over the migration list, so `ours` has the list's order, while `want`
    // has the order of places, by which the map sorts. With {3: a, 7: b} and a list c, b, a this
    // compares {b, a} with {a, b} and fails; an expected step that is absent or listed twice fails
    // too.
    for (auto& n : names)
        for (auto& [place, e] : expected)
            if (n == e) ours.push_back(n);
    for (auto& [place, e] : expected) want.push_back(e);
    EXPECT_EQ(ours, want);
    // Place 1 is names[0]. The exact places are compared only at this very size, so the constant
    // has to follow when a step is added to the list.
    if (names.size() == kCompleteMigrationCount) {
        for (auto& [place, e] : expected) EXPECT_EQ(names[static_cast<std::size_t>(place - 1)], e) << "place " << place;
    }
}

void expectLoggedOnce(SqlConnection& sql, const std::vector<std::string>& names) {
    for (auto& n : names)
        EXPECT_EQ(sql.scalar(R"(SELECT count(*) FROM "_migration_log" WHERE "name" = $1)", {n}), "1") << n;
}

void expectSeedRevertsAndApplies(SqlConnection& sql, const fw::orm::Migration& seed, const std::string& table,
                                 const std::string& seeded, const std::function<std::string()>& snapshot) {
    SCOPED_TRACE(seed.name);
    const std::string count = "SELECT count(*) FROM " + quoted(table);
    // The table must hold exactly the seed on entry, so a test that changed its rows has to
    // restore them first.
    EXPECT_EQ(snapshot(), seeded);
    // Only "name" is given, so the table must have that column and allow the others to be left
    // out.
    sql.query("INSERT INTO " + quoted(table) + " (name) VALUES ('client row')");
    runStatements(sql, seed.revert());
    EXPECT_EQ(sql.scalar(count), "0");  // the client's row goes too
    runStatements(sql, seed.prepare());
    EXPECT_EQ(snapshot(), seeded);
}

std::set<std::string> indexesOf(SqlConnection& sql) {
    std::set<std::string> out;
    // The definition contains the index name, so no two indexes fall together in the set. An
    // interrupted CREATE INDEX CONCURRENTLY is one way to leave an index that is not valid.
    for (auto& r : sql.query("SELECT pg_get_indexdef(i.indexrelid) || "
                             "CASE WHEN i.indisvalid AND i.indisready THEN '' ELSE ' (invalid)' END "
                             "FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid "
                             "WHERE c.relnamespace = 'public'::regnamespace"))
        out.insert(*r[0]);
    return out;
}

std::vector<std::string> migrationLog(SqlConnection& sql) {
    std::vector<std::string> out;
    for (auto& r : sql.query("SELECT \"name\" || ' ' || \"batch\" FROM \"_migration_log\" ORDER BY \"id\""))
        out.push_back(*r[0]);
    return out;
}

std::multiset<std::string> dropPlainIndexes(SqlConnection& sql) {
    std::multiset<std::string> names;
    // Unique indexes stay, since PostgreSQL refuses to drop one that a constraint rests on. The
    // names are collected before the first DROP.
    for (auto& r : sql.query("SELECT ic.relname FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid "
                             "WHERE ic.relnamespace = 'public'::regnamespace AND NOT i.indisprimary "
                             "AND NOT i.indisunique"))
        names.insert(*r[0]);
    for (auto& n : names) sql.query("DROP INDEX \"" + n + "\"");
    return names;
}

std::multimap<std::string, std::string> builtIndexes(const std::string& output) {
    // The first group is the index name, the second whatever follows the time, punctuation
    // included: a line ending in `in 0.2 s, why` gives ", why", and one ending at the "s" gives
    // "".
    static const std::regex built(R"re(^\[ NOTICE \] Built index "([^"]+)" on "[^"]+" \("[^"]+"\) in [0-9.]+ s(.*)$)re");
    std::multimap<std::string, std::string> out;
    std::istringstream lines(output);
    std::smatch m;
    // The match points into `line`, so its parts are copied by str() before the next line
    // overwrites it. An index built twice appears twice.
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, m, built)) out.emplace(m[1].str(), m[2].str());
    return out;
}

// Drops the reasons but keeps duplicates, in the same type that dropPlainIndexes gives, so the two
// can be compared directly.
std::multiset<std::string> namesOf(const std::multimap<std::string, std::string>& built) {
    std::multiset<std::string> out;
    for (auto& [name, reason] : built) out.insert(name);
    return out;
}

MigratedDatabase::MigratedDatabase(const std::string& prefix) : db(prefix) {
    // runService returns after the process has ended, so the indexes and the log are read when the
    // start is through with them.
    auto started = runService(&db, {"routes"});
    EXPECT_EQ(started.status, 0) << started.output;
    complete = indexesOf(db.sql());
    log = migrationLog(db.sql());
}

}  // namespace testsupport
