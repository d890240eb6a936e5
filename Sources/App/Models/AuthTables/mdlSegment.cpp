/*
 * Maps the segment table, creates it and seeds four rows. The mapping and the create migration
 * must agree on column names. The seed goes by property names instead, so it writes "isactive" for
 * the column "isActive".
 */
#include "App/Models/AuthTables/mdlSegment.hpp"

#include "App/Models/WorkOrderTables/mdlWorkOrderSegment.hpp"

using namespace fw::orm;

// The work-order segments of a row are declared but not loaded. Their link is the "segmentId" they
// carry themselves, so this table has no column for them.
const TableDef& mdlSegment::def() {
    static const TableDef d{"mdlSegment", "segment",
                            std::vector<Property>{id(), text("name"), text("code"), text("description"),
                                                  boolean("isactive", "isActive"),
                                                  children("workordersegments", &mdlWorkOrderSegment::def,
                                                           "segmentId").notLoaded()} +
                                common()};
    return d;
}

Migration mdlSegment::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("code", Type::Text),
                                               col("description", Type::Text), col("isActive", Type::Bool)} +
                               commonColumns());
}

// No ids: the database numbers the rows, and nothing relies on which segment gets which id.
Migration mdlSegment::Seed() {
    // The codes are text, so "0001" keeps its leading zeros. The seed gives the rows no
    // description.
    return seedMigration(ref(), {"name", "code", "isactive"},
                         {
                             {"Inspection", "0001", true},
                             {"Oil Sample", "0002", true},
                             {"Consumption", "0003", true},
                             {"Part", "0004", true},
                         });
}
