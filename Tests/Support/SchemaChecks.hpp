#pragma once
// Checks of what the migration steps leave in the database: tables and their columns, keys and indexes, the
// migration list and log, and steps run by hand.
//
//   expectTableShapes(svc().sql(), {{"level", "id:bigint name:text" + kCommonColumns}});
//   expectForeignKeys(svc().sql(), {{"gate", {"locationId->location.id"}}, {"level", {}}});
//   runStatements(svc().sql(), mdlLevel::Seed().revert());

#include "Framework/Orm/Migration.hpp"
#include "Support/TestDatabase.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// The bookkeeping columns that most tables end with, each with a leading blank.
inline const std::string kCommonColumns =
    " createDate:timestamptz createUserId:bigint updateDate:timestamptz updateUserId:bigint";

// The columns of a table in order as "name:type" ("timestamptz" for timestamps with time zone; "" when there
// is no such table). On the way each column is checked: "id" and the `notNull` columns refuse NULL and all
// others take it, only "id" is an identity (by default), and no column has a default.
std::string columnsOf(SqlConnection& sql, const std::string& table, const std::set<std::string>& notNull = {});

struct TableShape {
    std::string table;
    std::string columns;                  // "id:bigint name:text ...", as columnsOf gives them
    std::set<std::string> notNull = {};   // columns besides "id" that refuse NULL
    std::multiset<std::string> indexes = {};  // unique indexes besides the primary key, as "unique btree (value)"
};

// Each table has exactly its columns in order, "id" as its one primary key, and no other unique index than it
// names.
void expectTableShapes(SqlConnection& sql, const std::vector<TableShape>& tables);

// Foreign keys leaving a table as "column->table.column", each checked to take no action on delete and update.
using ForeignKeys = std::multiset<std::string>;
ForeignKeys foreignKeysOf(SqlConnection& sql, const std::string& table);

// Each table has exactly the foreign keys given for it.
void expectForeignKeys(SqlConnection& sql, const std::map<std::string, ForeignKeys>& byTable);

// Runs a migration step's statements one by one on the connection, parameters in the text form the service
// sends them in; throws std::runtime_error when the database refuses one.
void runStatements(SqlConnection& sql, const std::vector<fw::orm::Sql>& statements);

// Names of the migration steps in the order the service applies them.
std::vector<std::string> migrationNames();

// Index of the step in `names` (names.size() when it is not there).
std::ptrdiff_t indexOf(const std::vector<std::string>& names, const std::string& name);

// The steps stand at their places (counted from 1) in the migration list. While steps of other tables are still
// missing from it only their relative order can be compared; once the list is complete, their exact places.
void expectMigrationPlaces(const std::map<int, std::string>& expected);

// Each step is recorded exactly once in the migration log.
void expectLoggedOnce(SqlConnection& sql, const std::vector<std::string>& names);

// A seed step's revert empties its table, rows that clients added included, and applying it again brings back
// exactly the seed: `snapshot` describes the table's rows and gives `seeded` both before and after.
void expectSeedRevertsAndApplies(SqlConnection& sql, const fw::orm::Migration& seed, const std::string& table,
                                 const std::string& seeded, const std::function<std::string()>& snapshot);

// ---- the indexes of a database migrated before them

// Every index of the schema by its definition, marked " (invalid)" when it cannot be used.
std::set<std::string> indexesOf(SqlConnection& sql);

// The migration log as "<name> <batch>" in the order of its rows.
std::vector<std::string> migrationLog(SqlConnection& sql);

// Drops every index that is neither a primary key nor unique, as a database migrated before the migrations
// made them lacks them; gives their names.
std::multiset<std::string> dropPlainIndexes(SqlConnection& sql);

// The indexes that a start's output says it built, with the reason the line gives after the time.
std::multimap<std::string, std::string> builtIndexes(const std::string& output);
std::multiset<std::string> namesOf(const std::multimap<std::string, std::string>& built);

// A database migrated from scratch by a start, with its indexes and its log as they are then.
struct MigratedDatabase {
    explicit MigratedDatabase(const std::string& prefix);
    TestDatabase db;
    std::set<std::string> complete;
    std::vector<std::string> log;
};

}  // namespace testsupport
