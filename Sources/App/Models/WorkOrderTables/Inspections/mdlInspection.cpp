#include "App/Models/WorkOrderTables/Inspections/mdlInspection.hpp"

#include "App/Models/WorkOrderTables/Inspections/mdlInspectionCategory.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionLevel.hpp"

using namespace fw::orm;

// The text column "segment" travels as "seg"; the member "segment" is the parent work-order segment.
const TableDef& mdlInspection::def() {
    static const TableDef d{"mdlInspection", "inspection",
                            std::vector<Property>{id(), parent("level", "inspectionLevelId", &mdlInspectionLevel::def),
                                                  text("name"), text("seg", "segment"), text("interval"),
                                                  children("categories", &mdlInspectionCategory::def, "inspectionId")} +
                                common(),
                            {{"categories"}, {"level"}}};
    return d;
}

// The table as first created, with a "description" that Mod1 takes away again.
Migration mdlInspection::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               fk("inspectionLevelId", "inspectionLevel")} +
                               commonColumns());
}

// The description goes without its values; nothing of that meaning remains.
Migration mdlInspection::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {
                                             dropColumn("description").revertWith(addColumn(col("description", Type::Text))),
                                             addColumn(col("segment", Type::Text)),
                                             addColumn(col("interval", Type::Text)),
                                         });
}
