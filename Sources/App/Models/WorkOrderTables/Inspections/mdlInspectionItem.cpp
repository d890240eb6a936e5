#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItem.hpp"

#include "App/Models/BaseTables/mdlInputType.hpp"
#include "App/Models/BaseTables/mdlSMSCCode.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionCategory.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemResponse.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpec.hpp"
#include "App/Models/WorkOrderTables/Notes/mdlNote.hpp"

using namespace fw::orm;

// The member "category" is the inspection category the item belongs to, not the category lookup. The
// previous item comes from this same table and is loaded one level deep, so an item that names itself is
// loaded once as its own previous item. Nothing but the foreign keys is checked between items.
const TableDef& mdlInspectionItem::def() {
    static const TableDef d{
        "mdlInspectionItem", "inspectionItem",
        std::vector<Property>{id(), parent("category", "inspectionCategoryId", &mdlInspectionCategory::def),
                              parent("inputtype", "inputTypeId", &mdlInputType::def),
                              optionalParent("smsccode", "smscCodeId", &mdlSMSCCode::def), text("name"),
                              text("description"), bigint("sortorder", "sortOrder"),
                              optionalParent("previousinspectionitem", "previousInspectionItemId",
                                             &mdlInspectionItem::def),
                              optionalParent("previousinspectionitemresponse", "previousInspectionItemResponseId",
                                             &mdlInspectionItemResponse::def),
                              children("responses", &mdlInspectionItemResponse::def, "inspectionItemId"),
                              children("specs", &mdlInspectionItemSpec::def, "inspectionItemId"),
                              children("notes", &mdlNote::def, "inspectionItemId")} +
            common()};
    return d;
}

// The table as first created; the links to a previous response and to an SMSC code come with Mod1 and Mod2.
Migration mdlInspectionItem::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), fk("inspectionCategoryId", "inspectionCategory"),
                                               fk("inputTypeId", "inputType"), col("name", Type::Text),
                                               col("description", Type::Text), col("sortOrder", Type::BigInt),
                                               fk("previousInspectionItemId", "inspectionItem")} +
                               commonColumns());
}

// Runs right after the response table exists.
Migration mdlInspectionItem::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1",
                          {
                              addColumn(fk("previousInspectionItemResponseId", "inspectionItemResponse")),
                          });
}

Migration mdlInspectionItem::Mod2() {
    using namespace ddl;
    return alterMigration(ref(), "Mod2", {
                                             addColumn(fk("smscCodeId", "smscCode")),
                                         });
}
