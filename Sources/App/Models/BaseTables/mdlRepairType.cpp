/*
 * Defines the "repairType" record, creates its table and seeds four types with their colours. The
 * definition and the create migration list the columns separately, so a new field belongs in both.
 */
#include "App/Models/BaseTables/mdlRepairType.hpp"

#include "App/Models/BaseTables/ChildTables/mdlResponseType.hpp"

using namespace fw::orm;

// The response types classed under a repair type are served under the member "units".
const TableDef& mdlRepairType::def() {
    static const TableDef d{"mdlRepairType", "repairType",
                            std::vector<Property>{id(), text("name"), text("description"), text("color"),
                                                  children("units", &mdlResponseType::def, "repairTypeId")} +
                                common()};
    return d;
}

Migration mdlRepairType::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("color", Type::Text)} +
                               commonColumns());
}

Migration mdlRepairType::Seed() {
    // Values match the names by position, so kNull has to hold the place of the description.
    // "None" and "NA" share #000000, so a colour alone does not identify a type.
    return seedMigration(ref(), {"id", "name", "description", "color"},
                         {
                             {1, "None", kNull, "#000000"},
                             {2, "Recommended", kNull, "#FFCC00"},
                             {3, "Urgent", kNull, "#FF0000"},
                             {4, "NA", kNull, "#000000"},
                         });
}
