#include "App/Models/WorkOrderTables/Notes/mdlNote.hpp"

#include "App/Models/BaseTables/mdlNoteType.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspection.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItem.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

// The file path is plain text: no file is opened or kept. The three optional links are independent: a note
// may name a work order, an inspection and an item that have nothing to do with each other.
const TableDef& mdlNote::def() {
    static const TableDef d{"mdlNote", "note",
                            std::vector<Property>{id(), parent("type", "noteTypeId", &mdlNoteType::def), text("text"),
                                                  text("filepath", "filePath"),
                                                  optionalParent("workorder", "workOrderId", &mdlWorkOrder::def),
                                                  optionalParent("inspection", "inspectionId", &mdlInspection::def),
                                                  optionalParent("item", "inspectionItemId", &mdlInspectionItem::def)} +
                                common()};
    return d;
}

// The file path was first created as "filepath", all lower case.
Migration mdlNote::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), fk("noteTypeId", "noteType"),
                                                      fk("workOrderId", "workOrder"), fk("inspectionId", "inspection"),
                                                      fk("inspectionItemId", "inspectionItem"), col("text", Type::Text),
                                                      col("filepath", Type::Text)} +
                                      commonColumns());
}

// A rename keeps every row's path.
Migration mdlNote::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {renameColumn("filepath", "filePath")});
}
