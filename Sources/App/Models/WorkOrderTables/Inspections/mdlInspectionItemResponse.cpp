/*
 * Maps the answers offered by an inspection item, each tied to its item and to a response type,
 * with one function describing the rows to the ORM and the other creating the matching table.
 */
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemResponse.hpp"

#include "App/Models/BaseTables/ChildTables/mdlResponseType.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItem.hpp"

using namespace fw::orm;

// "isselected" is stored as sent: selecting one response clears nothing on the item's others.
const TableDef& mdlInspectionItemResponse::def() {
    static const TableDef d{
        "mdlInspectionItemResponse", "inspectionItemResponse",
        std::vector<Property>{id(), parent("inspectionitem", "inspectionItemId", &mdlInspectionItem::def),
                              parent("responsetype", "responseTypeId", &mdlResponseType::def), text("name"),
                              bigint("sortorder", "sortOrder"), boolean("isselected", "isSelected")} +
            common()};
    return d;
}

Migration mdlInspectionItemResponse::Create() {
    using namespace ddl;
    // The item and response tables refer to each other, so neither could be created first with all
    // its keys. The item table comes first, then this one, and mdlInspectionItem::Mod1 adds the
    // key pointing back here.
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), fk("inspectionItemId", "inspectionItem"),
                                               fk("responseTypeId", "responseType"), col("name", Type::Text),
                                               col("sortOrder", Type::BigInt), col("isSelected", Type::Bool)} +
                               commonColumns());
}
