/*
 * Maps a table that joins an inspection to a lookup category and owns the items under that
 * pairing; the definition and the migration meet only in column names written as text, so a
 * renamed column has to change in both.
 */
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionCategory.hpp"

#include "App/Models/BaseTables/mdlCategory.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspection.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItem.hpp"

using namespace fw::orm;

// Nothing makes the pair unique: an inspection may hold the same category more than once.
const TableDef& mdlInspectionCategory::def() {
    static const TableDef d{
        "mdlInspectionCategory", "inspectionCategory",
        std::vector<Property>{id(), parent("inspection", "inspectionId", &mdlInspection::def),
                              parent("category", "categoryId", &mdlCategory::def), text("summary"),
                              children("inspectionitems", &mdlInspectionItem::def, "inspectionCategoryId")} +
            common()};
    return d;
}

Migration mdlInspectionCategory::Create() {
    using namespace ddl;
    // Both foreign keys need their target tables to exist first. The items get no column here,
    // since each item row carries "inspectionCategoryId" itself.
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), fk("inspectionId", "inspection"),
                                               fk("categoryId", "category"), col("summary", Type::Text)} +
                               commonColumns());
}
