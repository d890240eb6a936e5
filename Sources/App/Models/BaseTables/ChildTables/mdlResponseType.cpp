#include "App/Models/BaseTables/ChildTables/mdlResponseType.hpp"

#include "App/Models/BaseTables/mdlRepairType.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemResponse.hpp"

using namespace fw::orm;

// "repairTypeId" accepts NULL (rows older than Mod1 have none) although every response type must name a
// repair type; such a row cannot be read until an update sets its repair type.
const TableDef& mdlResponseType::def() {
    static const TableDef d{"mdlResponseType", "responseType",
                            std::vector<Property>{id(), text("name"), text("color"), boolean("isactive", "isActive"),
                                                  parent("repairtype", "repairTypeId", &mdlRepairType::def),
                                                  children("responses", &mdlInspectionItemResponse::def,
                                                           "responseTypeId")} +
                                common()};
    return d;
}

// "responseTypeId" is a link column that no property uses; Mod1 replaces it with the repair-type link.
Migration mdlResponseType::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("color", Type::Text),
                                               col("isActive", Type::Bool), col("responseTypeId", Type::BigInt)} +
                               commonColumns());
}

// Existing rows get no repair type; the old column goes with its values.
Migration mdlResponseType::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {
                                             addColumn(fk("repairTypeId", "repairType")),
                                             dropColumn("responseTypeId").revertWith(addColumn(col("responseTypeId", Type::BigInt))),
                                         });
}
