/*
 * Defines the "objProperty" record and creates its table; note that type and table both use the
 * shorter name, unlike the file.
 */
#include "App/Models/CustomerTables/mdlObjectProperty.hpp"

#include "App/Models/CustomerTables/mdlEquipment.hpp"

using namespace fw::orm;

// The equipment comes whole but without its own loads.
const TableDef& mdlObjProperty::def() {
    // Equipment lists these rows as its "properties" through the same "equipmentId" column, so
    // renaming that column means changing both definitions and Create.
    static const TableDef d{"mdlObjProperty", "objProperty",
                            std::vector<Property>{id(), text("label"), text("value"), boolean("isactive", "isActive"),
                                                  optionalParent("equipment", "equipmentId", &mdlEquipment::def)} +
                                common()};
    return d;
}

Migration mdlObjProperty::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("label", Type::Text), col("value", Type::Text),
                                               col("isActive", Type::Bool), fk("equipmentId", "equipment")} +
                               commonColumns());
}
