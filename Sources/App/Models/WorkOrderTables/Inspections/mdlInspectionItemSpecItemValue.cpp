/*
 * Maps the typed values held against a specification item, kept in a table apart from the test
 * readings although both hang on the same parent through a column of the same name.
 */
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItemValue.hpp"

#include "App/Models/BaseTables/mdlValueType.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItem.hpp"

using namespace fw::orm;

// The value is text as the client sends it; nothing checks which value types an item has.
const TableDef& mdlInspectionItemSpecItemValue::def() {
    static const TableDef d{
        "mdlInspectionItemSpecItemValue", "inspectionItemSpecItemValue",
        std::vector<Property>{id(), parent("specitem", "inspectionItemSpecItemId", &mdlInspectionItemSpecItem::def),
                              parent("valuetype", "valueTypeId", &mdlValueType::def), text("value")} +
            common()};
    return d;
}

Migration mdlInspectionItemSpecItemValue::Create() {
    using namespace ddl;
    // Both links are foreign keys, so the specification item and value type tables must exist
    // before this runs, and the database refuses an id that names no row in them.
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), fk("inspectionItemSpecItemId", "inspectionItemSpecItem"),
                                               fk("valueTypeId", "valueType"), col("value", Type::Text)} +
                               commonColumns());
}
