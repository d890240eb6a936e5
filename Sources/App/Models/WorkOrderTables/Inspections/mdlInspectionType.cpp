/*
 * Maps the top of the inspection grading, a table that holds no link of its own and reaches its
 * levels through the "inspectionTypeId" column stored in theirs.
 */
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionType.hpp"

#include "App/Models/WorkOrderTables/Inspections/mdlInspectionLevel.hpp"

using namespace fw::orm;

// No foreign key refers to this table: a type goes even while levels still name it.
const TableDef& mdlInspectionType::def() {
    static const TableDef d{
        "mdlInspectionType", "inspectionType",
        std::vector<Property>{id(), text("name"), text("description"), boolean("isactive", "isActive"),
                              children("inspectionlevels", &mdlInspectionLevel::def, "inspectionTypeId")} +
            common()};
    return d;
}

Migration mdlInspectionType::Create() {
    using namespace ddl;
    // With no foreign key among its own columns, this table can be created before or after the
    // level table, whose "inspectionTypeId" is a plain number.
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}
