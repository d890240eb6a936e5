#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpec.hpp"

#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItem.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItem.hpp"

using namespace fw::orm;

// "numberoftests" is stored as sent; it need not match the items or tests that exist.
const TableDef& mdlInspectionItemSpec::def() {
    static const TableDef d{
        "mdlInspectionItemSpec", "inspectionItemSpec",
        std::vector<Property>{id(), parent("inspectionitem", "inspectionItemId", &mdlInspectionItem::def), text("name"),
                              bigint("numberoftests", "numberOfTests"),
                              children("items", &mdlInspectionItemSpecItem::def, "inspectionItemSpecId")} +
            common()};
    return d;
}

// The link column stands after the fields in the table.
Migration mdlInspectionItemSpec::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("numberOfTests", Type::BigInt),
                                               fk("inspectionItemId", "inspectionItem")} +
                               commonColumns());
}
