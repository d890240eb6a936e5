#include "App/Models/CustomerTables/mdlEquipment.hpp"

#include "App/Models/BaseTables/mdlEquipmentType.hpp"
#include "App/Models/CustomerTables/mdlCustomer.hpp"
#include "App/Models/CustomerTables/mdlModel.hpp"
#include "App/Models/CustomerTables/mdlObjectProperty.hpp"
#include "App/Models/TemplateTables/mdlTemplate.hpp"
#include "App/Models/WorkOrderTables/Attachments/mdlWorkOrderAttachment.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

// The meter reading is free text. Model and equipment type are required over nullable columns: a row
// without either cannot be read. Only the top-level piece gets its model's product and make; the parent
// piece comes as it is stored, its own links by id only, so loads never recurse up the tree.
const TableDef& mdlEquipment::def() {
    static const TableDef d{"mdlEquipment", "equipment",
                            std::vector<Property>{id(), text("number"), boolean("isactive", "isActive"),
                                                  text("meterreading", "meterReading"),
                                                  optionalParent("customer", "customerId", &mdlCustomer::def),
                                                  parent("model", "modelId", &mdlModel::def)
                                                      .loads({{"product"}, {"make"}}),
                                                  parent("equipmenttype", "equipmentTypeId", &mdlEquipmentType::def),
                                                  optionalParent("parent", "parentId", &mdlEquipment::def),
                                                  children("properties", &mdlObjProperty::def, "equipmentId"),
                                                  children("templates", &mdlTemplate::def, "equipmentId"),
                                                  siblings("workorders", &mdlWorkOrder::def,
                                                           &mdlWorkOrderAttachment::def, "equipmentId", "workOrderId")} +
                                common()};
    return d;
}

// The table as first created, without its parent link and meter reading.
Migration mdlEquipment::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("number", Type::Text), col("isActive", Type::Bool),
                                               fk("customerId", "customer"), fk("modelId", "model"),
                                               fk("equipmentTypeId", "equipmentType")} +
                               commonColumns());
}

Migration mdlEquipment::AddParent() {
    using namespace ddl;
    return alterMigration(ref(), "AddParent", {
                                                  addColumn(fk("parentId", "equipment")),
                                              });
}

Migration mdlEquipment::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {
                                             addColumn(col("meterReading", Type::Text)),
                                         });
}
