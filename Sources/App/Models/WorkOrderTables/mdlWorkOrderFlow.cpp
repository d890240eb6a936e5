/*
 * Maps the flow table in two halves that must agree. def() tells the ORM which record key belongs
 * to which stored column, and Create() builds the migration that makes those columns, so a column
 * renamed or added in one has to be matched in the other by a further migration.
 */
#include "App/Models/WorkOrderTables/mdlWorkOrderFlow.hpp"

using namespace fw::orm;

// Work orders name their flow, but a flow keeps no list of them.
const TableDef& mdlWorkOrderFlow::def() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. Where two names are given, the first is the record's key and the second the
    // column, as in "sortorder" for the column "sortOrder".
    static const TableDef d{"mdlWorkOrderFlow", "workOrderFlow",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  bigint("sortorder", "sortOrder"), boolean("isactive", "isActive")} +
                                common()};
    return d;
}

Migration mdlWorkOrderFlow::Create() {
    using namespace ddl;
    // The names here are the column names of def(), in their mixed case: "sortOrder" and
    // "isActive", not the lower-case record keys. The shared columns are appended last, as
    // common() is there.
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("sortOrder", Type::BigInt), col("isActive", Type::Bool)} +
                               commonColumns());
}
