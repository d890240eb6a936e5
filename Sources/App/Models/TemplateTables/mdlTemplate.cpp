#include "App/Models/TemplateTables/mdlTemplate.hpp"

#include "App/Models/CustomerTables/mdlCustomer.hpp"
#include "App/Models/CustomerTables/mdlEquipment.hpp"
#include "App/Models/CustomerTables/mdlMake.hpp"
#include "App/Models/CustomerTables/mdlModel.hpp"
#include "App/Models/CustomerTables/mdlProduct.hpp"
#include "App/Models/TemplateTables/mdlTemplateCategory.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionLevel.hpp"

using namespace fw::orm;

// The six links are independent of one another; nothing checks which of them a template sets. `level` is an
// inspection level over "inspectionLevelId", not the "level" lookup.
const TableDef& mdlTemplate::def() {
    static const TableDef d{"mdlTemplate", "template",
                            std::vector<Property>{id(), optionalParent("level", "inspectionLevelId", &mdlInspectionLevel::def),
                                                  optionalParent("product", "productId", &mdlProduct::def),
                                                  optionalParent("make", "makeId", &mdlMake::def),
                                                  optionalParent("model", "modelId", &mdlModel::def),
                                                  optionalParent("customer", "customerId", &mdlCustomer::def),
                                                  optionalParent("equipment", "equipmentId", &mdlEquipment::def),
                                                  children("categories", &mdlTemplateCategory::def, "templateId"),
                                                  text("name"), text("description"), boolean("isactive", "isActive")} +
                                common()};
    return d;
}

// The equipment link was first made as "equipment", without the suffix.
Migration mdlTemplate::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), fk("inspectionLevelId", "inspectionLevel"),
                                                      fk("productId", "product"), fk("makeId", "make"),
                                                      fk("modelId", "model"), fk("customerId", "customer"),
                                                      fk("equipment", "equipment"), col("name", Type::Text),
                                                      col("description", Type::Text), col("isActive", Type::Bool)} +
                                      commonColumns());
}

// Both columns mean the same link, so stored links move to the new column (and back on revert).
Migration mdlTemplate::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {
                                             addColumn(fk("equipmentId", "equipment")),
                                             copyValues("equipment", "equipmentId"),
                                             dropColumn("equipment").revertWith(addColumn(fk("equipment", "equipment"))),
                                         });
}
