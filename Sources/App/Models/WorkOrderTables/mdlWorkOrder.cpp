#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

#include "App/Models/AuthTables/mdlUser.hpp"
#include "App/Models/BaseTables/mdlFuel.hpp"
#include "App/Models/BaseTables/mdlIncompleteReason.hpp"
#include "App/Models/BaseTables/mdlPriority.hpp"
#include "App/Models/BaseTables/mdlReason.hpp"
#include "App/Models/BaseTables/mdlStatus.hpp"
#include "App/Models/CustomerTables/mdlCustomer.hpp"
#include "App/Models/CustomerTables/mdlEquipment.hpp"
#include "App/Models/WorkOrderTables/Attachments/mdlWorkOrderAttachment.hpp"
#include "App/Models/WorkOrderTables/Notes/mdlNote.hpp"
#include "App/Models/WorkOrderTables/Signatures/mdlSignature.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrderFlow.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrderSegment.hpp"

using namespace fw::orm;

// Only the flow link has a foreign key. The other links are checked by nothing: a work order may name a row
// that does not exist (or no longer does), and then it cannot be loaded until an update repoints the link.
// The five dates are plain fields that hold what the client sends.
const TableDef& mdlWorkOrder::def() {
    static const TableDef d{
        "mdlWorkOrder", "workOrder",
        std::vector<Property>{id(), text("number"), text("meterreading", "meterReading"),
                              text("specialinstructions", "specialInstructions"),
                              timestamp("scheduledstartdate", "scheduledStartDate"),
                              timestamp("scheduledenddate", "scheduledEndDate"), timestamp("startdate", "startDate"),
                              timestamp("enddate", "endDate"), timestamp("approveddate", "approvedDate"),
                              optionalParent("customer", "customerId", &mdlCustomer::def),
                              optionalParent("equipment", "equipmentId", &mdlEquipment::def),
                              optionalParent("status", "statusId", &mdlStatus::def),
                              optionalParent("priority", "priorityId", &mdlPriority::def),
                              optionalParent("technician", "technicianUserId", &mdlUser::def),
                              optionalParent("reason", "reasonId", &mdlReason::def),
                              optionalParent("incompletereason", "incompleteReasonId", &mdlIncompleteReason::def),
                              optionalParent("fuel", "fuelId", &mdlFuel::def),
                              optionalParent("workorderflow", "workOrderFlowId", &mdlWorkOrderFlow::def),
                              siblings("attachments", &mdlEquipment::def, &mdlWorkOrderAttachment::def, "workOrderId",
                                       "equipmentId"),
                              children("signatures", &mdlSignature::def, "workOrderId"),
                              children("notes", &mdlNote::def, "workOrderId"),
                              children("segments", &mdlWorkOrderSegment::def, "workOrderId").loads({{"inspections"}})} +
            common()};
    return d;
}

// The meter reading was first a number; the flow link came with Mod1.
Migration mdlWorkOrder::Create() {
    using namespace ddl;
    return createMigration(
        ref(), std::vector<Column>{idColumn(), col("number", Type::Text), col("meterReading", Type::Float),
                                   col("specialInstructions", Type::Text), col("scheduledStartDate", Type::Timestamp),
                                   col("scheduledEndDate", Type::Timestamp), col("startDate", Type::Timestamp),
                                   col("endDate", Type::Timestamp), col("approvedDate", Type::Timestamp),
                                   link("customerId"), col("equipmentId", Type::BigInt),
                                   link("statusId"), link("priorityId"),
                                   link("technicianUserId"), link("reasonId"),
                                   link("incompleteReasonId"), link("fuelId")} +
                   commonColumns());
}

Migration mdlWorkOrder::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {addColumn(fk("workOrderFlowId", "workOrderFlow"))});
}

// Meter readings become text in place, each stored number keeping its value as text. Going back fails, and
// changes nothing, while a stored reading is not a number.
Migration mdlWorkOrder::Mod2() {
    using namespace ddl;
    return alterMigration(ref(), "Mod2", {
                                             changeType("meterReading", Type::Text)
                                                 .revertWith(changeType("meterReading", Type::Float)),
                                         });
}
