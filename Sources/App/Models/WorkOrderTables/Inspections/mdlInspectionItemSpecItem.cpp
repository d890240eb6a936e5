/*
 * Maps the middle level of an inspection's measurements: a specification owns these rows, and each
 * row owns its test readings and its typed values. The upward links are columns of this table,
 * while the tests and values are found through "inspectionItemSpecItemId" in their own tables. The
 * column names used here therefore have to agree with the migrations on both sides.
 */
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItem.hpp"

#include "App/Models/BaseTables/ChildTables/mdlUnit.hpp"
#include "App/Models/BaseTables/mdlComparisonType.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpec.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItemTest.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItemValue.hpp"

using namespace fw::orm;

// "average" is a 32-bit number: a body's value is rounded to it, and that is what every answer shows. The
// service computes nothing from the numbers and texts here.
const TableDef& mdlInspectionItemSpecItem::def() {
    // Related definitions are passed as functions and not called here: this table and its tests
    // name each other, so calling them would re-enter a static still being initialised.
    static const TableDef d{
        "mdlInspectionItemSpecItem", "inspectionItemSpecItem",
        std::vector<Property>{id(), parent("inspectionitemspec", "inspectionItemSpecId", &mdlInspectionItemSpec::def),
                              parent("comparisontype", "comparisonTypeId", &mdlComparisonType::def),
                              parent("unit", "unitId", &mdlUnit::def), text("name"),
                              field("average", "average", Type::Float32), text("qualifier"), text("result"),
                              bigint("sortorder", "sortOrder"),
                              children("tests", &mdlInspectionItemSpecItemTest::def, "inspectionItemSpecItemId"),
                              children("values", &mdlInspectionItemSpecItemValue::def, "inspectionItemSpecItemId")} +
            common()};
    return d;
}

Migration mdlInspectionItemSpecItem::Create() {
    using namespace ddl;
    // "average" has to stay Float32 here as in the definition. That type holds 24 significant
    // bits, so 16777217 becomes 16777216.
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), fk("inspectionItemSpecId", "inspectionItemSpec"),
                                               fk("comparisonTypeId", "comparisonType"), fk("unitId", "unit"),
                                               col("name", Type::Text), col("average", Type::Float32),
                                               col("qualifier", Type::Text), col("result", Type::Text),
                                               col("sortOrder", Type::BigInt)} +
                               commonColumns());
}
