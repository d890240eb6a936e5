// The indexes of the migrated schema, read from the database's catalog: every column that a statement of
// the service filters on, and every foreign-key column, leads an index, derived from the declarations so
// that a table added later cannot forget one; no other plain index exists. Every migration's revert
// leaves the schema exactly as it was before the migration, indexes included. And a database that the
// migrations reached before they made these indexes gets them at the next start.

#include "App/Models/AuthTables/mdlUser.hpp"
#include "App/migrations.hpp"
#include "Framework/Orm/Schema.hpp"
#include "Support/SchemaChecks.hpp"
#include "Support/ServiceFixture.hpp"
#include "Support/TestDatabase.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;
using fw::orm::Kind;

namespace {

using TableColumn = std::pair<std::string, std::string>;

std::set<std::string> tablesOf(SqlConnection& sql) {
    std::set<std::string> out;
    for (auto& r : sql.query("SELECT relname FROM pg_class WHERE relkind = 'r' "
                             "AND relnamespace = 'public'::regnamespace"))
        out.insert(*r[0]);
    return out;
}

// The columns that the eager loads of the declarations filter on: the link column of children and optional
// children, both columns of a siblings relation's link table; and those of the login's query.
std::map<TableColumn, std::string> filteredColumns(const std::set<std::string>& tables) {
    std::map<TableColumn, std::string> out;  // column -> a relation that reads it
    std::set<const fw::orm::TableDef*> seen;
    for (auto& m : migrationList()) {
        const fw::orm::TableDef& def = m.table();
        if (!seen.insert(&def).second || !tables.count(std::string(def.table))) continue;
        for (auto& p : def.props) {
            const std::string why = std::string(def.record) + "." + std::string(p.member);
            if (p.kind == Kind::Children || p.kind == Kind::OptionalChild) {
                out.emplace(TableColumn{std::string(p.target().table), std::string(p.column)}, why);
            } else if (p.kind == Kind::Siblings) {
                out.emplace(TableColumn{std::string(p.through().table), std::string(p.column)}, why);
                out.emplace(TableColumn{std::string(p.through().table), std::string(p.farColumn)}, why);
            }
        }
    }
    auto login = mdlUser::ObjQueryForLogin("someone");
    for (auto& f : login.filters)
        out.emplace(TableColumn{std::string(login.def->table), std::string(f.column)}, "the login");
    return out;
}

TEST(SchemaIndexes, EveryFilteredAndForeignKeyColumnLeadsAPlainIndexAndNoOtherPlainIndexExists) {
    TestDatabase db("indexes");
    auto started = runService(&db, {"routes"});
    ASSERT_EQ(started.status, 0) << started.output;
    SqlConnection& sql = db.sql();

    std::map<TableColumn, std::string> required = filteredColumns(tablesOf(sql));
    for (auto& r : sql.query("SELECT c.relname, a.attname FROM pg_constraint k "
                             "JOIN pg_class c ON c.oid = k.conrelid "
                             "JOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = k.conkey[1] "
                             "WHERE k.contype = 'f' AND c.relnamespace = 'public'::regnamespace"))
        required.emplace(TableColumn{*r[0], *r[1]}, "its foreign key");
    // The declarations reach every kind of link: a list this short means they were not read.
    ASSERT_GT(required.size(), 60u);

    // Every index's leading column, and the plain ones (neither primary key nor unique) with their shapes.
    std::set<TableColumn> leading;
    std::map<TableColumn, std::string> plain;
    for (auto& r : sql.query("SELECT c.relname, a.attname, i.indisprimary OR i.indisunique, ic.relname, am.amname, "
                             "i.indnatts, i.indpred IS NULL AND i.indexprs IS NULL "
                             "FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid "
                             "JOIN pg_class ic ON ic.oid = i.indexrelid JOIN pg_am am ON am.oid = ic.relam "
                             "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0] "
                             "WHERE c.relnamespace = 'public'::regnamespace")) {
        TableColumn tc{*r[0], *r[1]};
        leading.insert(tc);
        if (*r[2] == "t") continue;
        plain[tc] = *r[3];
        EXPECT_EQ(*r[3], tc.first + "_" + tc.second + "_idx") << "named after its table and column";
        // The login name is looked up by equality only, and may be longer than a b-tree entry can be.
        const std::string method = tc == TableColumn{"user", "username"} ? "hash" : "btree";
        EXPECT_EQ(*r[4] + " " + *r[5] + " " + *r[6], method + " 1 t") << *r[3] << ": a plain index on the column";
    }

    for (auto& [tc, why] : required)
        EXPECT_TRUE(leading.count(tc)) << "\"" << tc.first << "\".\"" << tc.second << "\" (read by " << why
                                       << ") leads no index";
    for (auto& [tc, name] : plain)
        EXPECT_TRUE(required.count(tc)) << name << " serves no statement of the service";
}

// The schema as a set of texts: columns with type, nullability and identity (their order left out, since
// a column dropped and added again comes last), indexes and constraints with their names and definitions.
std::set<std::string> schemaOf(SqlConnection& sql) {
    std::set<std::string> out;
    for (auto& r : sql.query("SELECT c.relname || '.' || a.attname || ' ' || format_type(a.atttypid, a.atttypmod) "
                             "|| CASE WHEN a.attnotnull THEN ' not null' ELSE '' END || ' ' || a.attidentity::text "
                             "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                             "WHERE c.relkind = 'r' AND c.relnamespace = 'public'::regnamespace AND a.attnum > 0 "
                             "AND NOT a.attisdropped"))
        out.insert("column " + *r[0]);
    for (auto& r : sql.query("SELECT indexdef FROM pg_indexes WHERE schemaname = 'public'"))
        out.insert("index " + *r[0]);
    for (auto& r : sql.query("SELECT c.relname || ' ' || k.conname || ' ' || pg_get_constraintdef(k.oid) "
                             "FROM pg_constraint k JOIN pg_class c ON c.oid = k.conrelid "
                             "WHERE c.relnamespace = 'public'::regnamespace"))
        out.insert("constraint " + *r[0]);
    return out;
}

TEST(SchemaIndexes, EveryRevertLeavesTheSchemaAsBeforeItsMigration) {
    TestDatabase db("reverts");
    SqlConnection& sql = db.sql();
    auto migrations = migrationList();
    std::vector<std::set<std::string>> before;
    for (auto& m : migrations) {
        before.push_back(schemaOf(sql));
        ASSERT_NO_THROW(runStatements(sql, m.prepare())) << m.name;
    }
    ASSERT_GT(schemaOf(sql).size(), before.front().size());
    for (std::size_t i = migrations.size(); i-- > 0;) {
        SCOPED_TRACE(migrations[i].name);
        ASSERT_NO_THROW(runStatements(sql, migrations[i].revert()));
        EXPECT_EQ(schemaOf(sql), before[i]);
    }
    EXPECT_TRUE(schemaOf(sql).empty());
}

// ---- a database migrated before its indexes -------------------------------------------------------------

std::string randomLetters(std::size_t length) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> pick(0, 25);
    std::string out(length, ' ');
    for (auto& c : out) c = static_cast<char>('a' + pick(gen));
    return out;
}

TEST(SchemaIndexes, AStartBuildsWhatAnOlderDatabaseLacksAndLeavesACompleteOneAlone) {
    MigratedDatabase older("older");
    auto& [db, complete, log] = older;
    SqlConnection& sql = db.sql();
    ASSERT_EQ(log.size(), 121u);

    // Migrated when the login name had a b-tree.
    sql.query("DROP INDEX \"user_username_idx\"");
    sql.query("CREATE INDEX \"user_username_idx\" ON \"user\" (\"username\")");
    auto first = runService(&db, {"routes"});
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(builtIndexes(first.output),
              (std::multimap<std::string, std::string>{{"user_username_idx", ", in place of one of another definition"}}));
    EXPECT_EQ(indexesOf(sql), complete);

    // Migrated before the indexes: none of them, a user name longer than a b-tree entry, and a build that
    // was cut short.
    auto missing = dropPlainIndexes(sql);
    ASSERT_GT(missing.size(), 80u);
    sql.query("INSERT INTO \"user\" (\"username\", \"createDate\", \"updateDate\") VALUES ($1, now(), now())",
              {randomLetters(3000)});
    sql.query("CREATE INDEX \"workOrder_fuelId_idx\" ON \"workOrder\" (\"fuelId\")");
    sql.query("UPDATE pg_index SET indisvalid = false WHERE indexrelid = '\"workOrder_fuelId_idx\"'::regclass");
    auto second = runService(&db, {"routes"});
    ASSERT_EQ(second.status, 0) << second.output;
    auto built = builtIndexes(second.output);
    EXPECT_EQ(namesOf(built), missing);
    for (auto& [name, reason] : built)
        EXPECT_EQ(reason, name == "workOrder_fuelId_idx" ? ", in place of an invalid one" : "") << name;
    EXPECT_EQ(indexesOf(sql), complete);
    EXPECT_EQ(migrationLog(sql), log) << "the builds are no migrations";

    // Complete: a look at the catalog, and nothing built.
    auto third = runService(&db, {"routes"});
    ASSERT_EQ(third.status, 0) << third.output;
    EXPECT_TRUE(builtIndexes(third.output).empty()) << third.output;
    EXPECT_EQ(third.output.find("CREATE INDEX"), std::string::npos) << third.output;
    EXPECT_EQ(third.output.find("DROP INDEX"), std::string::npos) << third.output;
    EXPECT_NE(third.output.find("pg_index"), std::string::npos) << third.output;
    EXPECT_EQ(indexesOf(sql), complete);
    EXPECT_EQ(migrationLog(sql), log);
}

// The second waits while the first builds, without holding back the first's builds, and finds nothing left
// to build.
TEST(SchemaIndexes, TwoInstancesStartingTogetherBothServeAndBuildEachIndexOnce) {
    MigratedDatabase older("together");
    auto& [db, complete, log] = older;
    SqlConnection& sql = db.sql();
    auto missing = dropPlainIndexes(sql);

    ServiceOptions together;
    together.waitForBanner = false;
    ServiceProcess a(db, together), b(db, together);
    ASSERT_TRUE(a.waitForBanner()) << a.output();
    ASSERT_TRUE(b.waitForBanner()) << b.output();
    auto built = namesOf(builtIndexes(a.output()));
    auto alsoBuilt = namesOf(builtIndexes(b.output()));
    built.insert(alsoBuilt.begin(), alsoBuilt.end());
    EXPECT_EQ(built, missing);
    EXPECT_EQ(indexesOf(sql), complete);
    EXPECT_EQ(migrationLog(sql), log);
    for (ServiceProcess* s : {&a, &b}) EXPECT_EQ(s->get("/api/v2.0/fuels").status, 200u);
}

// A build that fails stops the start, as a failing migration does, and says which index it was.
TEST(SchemaIndexes, AnIndexThatCannotBeBuiltStopsTheStart) {
    MigratedDatabase older("unbuildable");
    TestDatabase& db = older.db;
    db.sql().query("ALTER TABLE \"workOrder\" DROP COLUMN \"fuelId\"");
    auto r = runService(&db, {"routes"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Building index \"workOrder_fuelId_idx\" failed"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("| GET"), std::string::npos) << "no command ran";
}

}  // namespace
