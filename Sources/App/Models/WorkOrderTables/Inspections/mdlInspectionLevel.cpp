#include "App/Models/WorkOrderTables/Inspections/mdlInspectionLevel.hpp"

#include "App/Models/TemplateTables/mdlTemplate.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspection.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionType.hpp"

using namespace fw::orm;

// "inspectionTypeId" has no foreign key: a level may name a type that does not exist (or no longer does),
// and then cannot be loaded until an update points it at an existing one.
const TableDef& mdlInspectionLevel::def() {
    static const TableDef d{
        "mdlInspectionLevel", "inspectionLevel",
        std::vector<Property>{id(), text("name"), text("description"), boolean("isactive", "isActive"),
                              parent("inspectiontype", "inspectionTypeId", &mdlInspectionType::def),
                              children("inspections", &mdlInspection::def, "inspectionLevelId"),
                              children("templates", &mdlTemplate::def, "inspectionLevelId")} +
            common()};
    return d;
}

Migration mdlInspectionLevel::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool), link("inspectionTypeId")} +
                               commonColumns());
}
