/*
 * Maps the single readings taken for a specification item, the lowest level of the measurement
 * tables, with a definition for the ORM and a migration that creates the same columns.
 */
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItemTest.hpp"

#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItem.hpp"

using namespace fw::orm;

// The reading is text as the client sends it; "number" orders nothing and need not be unique.
const TableDef& mdlInspectionItemSpecItemTest::def() {
    // With one argument, as in bigint("number"), the member and its column share the name; a
    // second argument is needed only where they differ, as with "inspectionItemSpecItemId".
    static const TableDef d{
        "mdlInspectionItemSpecItemTest", "inspectionItemSpecItemTest",
        std::vector<Property>{id(), parent("specitem", "inspectionItemSpecItemId", &mdlInspectionItemSpecItem::def),
                              bigint("number"), text("value")} +
            common()};
    return d;
}

Migration mdlInspectionItemSpecItemTest::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), fk("inspectionItemSpecItemId", "inspectionItemSpecItem"),
                                               col("number", Type::BigInt), col("value", Type::Text)} +
                               commonColumns());
}
