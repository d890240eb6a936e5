/*
 * Maps, creates and seeds the input types, each read with the inspection items that use it.
 */
#include "App/Models/BaseTables/mdlInputType.hpp"

#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItem.hpp"

using namespace fw::orm;

// The link is the "inputTypeId" of the inspection item, so this table holds no column for the
// list.
const TableDef& mdlInputType::def() {
    static const TableDef d{"mdlInputType", "inputType",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  children("inspectionitems", &mdlInspectionItem::def, "inputTypeId")} +
                                common()};
    return d;
}

Migration mdlInputType::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text)} +
                               commonColumns());
}

Migration mdlInputType::Seed() {
    // An inspection item stores one of these ids, so 3 there means Dropdown List. A new type needs
    // an id not yet taken.
    return seedMigration(ref(), {"id", "name", "description"},
                         {
                             {1, "None", kNull},
                             {2, "Radio Button List", kNull},
                             {3, "Dropdown List", kNull},
                             {4, "Freeform", kNull},
                         });
}
