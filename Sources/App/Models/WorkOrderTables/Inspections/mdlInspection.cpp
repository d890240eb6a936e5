#include "App/Models/WorkOrderTables/Inspections/mdlInspection.hpp"

#include "App/Models/WorkOrderTables/Inspections/mdlInspectionCategory.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionLevel.hpp"
#include "App/Models/WorkOrderTables/Notes/mdlNote.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrderSegment.hpp"

using namespace fw::orm;

// The text column "segment" travels as "seg"; the member "segment" is the parent work-order segment.
const TableDef& mdlInspection::def() {
    static const TableDef d{
        "mdlInspection", "inspection",
        std::vector<Property>{id(), parent("segment", "workOrderSegmentId", &mdlWorkOrderSegment::def),
                              parent("level", "inspectionLevelId", &mdlInspectionLevel::def), text("name"),
                              text("seg", "segment"), text("interval"),
                              children("categories", &mdlInspectionCategory::def, "inspectionId"),
                              children("notes", &mdlNote::def, "inspectionId")} +
            common()};
    return d;
}

// The table as first created, with a "description" that Mod1 takes away again.
Migration mdlInspection::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               fk("workOrderSegmentId", "workOrderSegment"),
                                               fk("inspectionLevelId", "inspectionLevel")} +
                               commonColumns());
}

// The description goes without its values; nothing of that meaning remains.
Migration mdlInspection::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1",
                          {
                              dropColumn("description").revertWith(addColumn(col("description", Type::Text))),
                              addColumn(col("segment", Type::Text)),
                              addColumn(col("interval", Type::Text)),
                          });
}
