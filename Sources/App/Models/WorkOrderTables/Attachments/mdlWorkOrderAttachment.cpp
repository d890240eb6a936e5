#include "App/Models/WorkOrderTables/Attachments/mdlWorkOrderAttachment.hpp"

#include "App/Models/CustomerTables/mdlEquipment.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

// Rows are made and removed only through this table's own collection; a work order lists the attached
// equipment through it, once for every row.
const TableDef& mdlWorkOrderAttachment::def() {
    static const TableDef d{"mdlWorkOrderAttachment", "workOrderAttachment",
                            std::vector<Property>{id(), parent("workorder", "workOrderId", &mdlWorkOrder::def),
                                                  parent("equipment", "equipmentId", &mdlEquipment::def)} +
                                common()};
    return d;
}

Migration mdlWorkOrderAttachment::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), fk("workOrderId", "workOrder"),
                                                      fk("equipmentId", "equipment")} +
                                      commonColumns());
}
