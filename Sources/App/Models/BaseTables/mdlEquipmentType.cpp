/*
 * Maps, creates and seeds a plain lookup table of equipment classes.
 */
#include "App/Models/BaseTables/mdlEquipmentType.hpp"

using namespace fw::orm;

// "isactive" is the property, which the seed uses too; "isActive" is the column and must match the
// create migration.
const TableDef& mdlEquipmentType::def() {
    static const TableDef d{"mdlEquipmentType", "equipmentType",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  boolean("isactive", "isActive")} +
                                common()};
    return d;
}

Migration mdlEquipmentType::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}

// No explicit ids: the identity hands out the ids, Prime's insert going first.
Migration mdlEquipmentType::Seed() {
    // Both rows are stored with a NULL active flag as well as a NULL description, so the flag can
    // be true, false or not set.
    return seedMigration(ref(), {"name", "description", "isactive"},
                         {
                             {"Prime", kNull, kNull},
                             {"Attachment", kNull, kNull},
                         });
}
