#include "App/Models/WorkOrderTables/mdlWorkOrderSegment.hpp"

#include "App/Models/AuthTables/mdlSegment.hpp"
#include "App/Models/WorkOrderTables/Consumptions/mdlConsumption.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspection.hpp"
#include "App/Models/WorkOrderTables/Parts/mdlWorkOrderPart.hpp"
#include "App/Models/WorkOrderTables/Samples/mdlOilSample.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

// A segment's answers carry the records below it, not its own two parents.
const TableDef& mdlWorkOrderSegment::def() {
    static const TableDef d{"mdlWorkOrderSegment", "workOrderSegment",
                            std::vector<Property>{id(),
                                                  parent("workorder", "workOrderId", &mdlWorkOrder::def).notLoaded(),
                                                  parent("segment", "segmentId", &mdlSegment::def).notLoaded(),
                                                  children("parts", &mdlWorkOrderPart::def, "workOrderSegmentId"),
                                                  children("inspections", &mdlInspection::def, "workOrderSegmentId"),
                                                  children("samples", &mdlOilSample::def, "workOrderSegmentId"),
                                                  children("consumptions", &mdlConsumption::def,
                                                           "workOrderSegmentId")} +
                                common()};
    return d;
}

// Both links start as plain columns, checked by nothing.
Migration mdlWorkOrderSegment::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), col("workOrderId", Type::BigInt),
                                                      col("segmentId", Type::BigInt)} +
                                      commonColumns());
}

// Both links are made again, after "updateUserId", with foreign keys. The stored ids move into the new
// columns (through the old ones under a passing name), so a link that names no row fails the step and the
// table stays as it was.
Migration mdlWorkOrderSegment::Mod1() {
    using namespace ddl;
    return alterMigration(
        ref(), "Mod1",
        {
            renameColumn("workOrderId", "workOrderIdUnchecked"),
            renameColumn("segmentId", "segmentIdUnchecked"),
            addColumn(fk("workOrderId", "workOrder")),
            addColumn(fk("segmentId", "segment")),
            copyValues("workOrderIdUnchecked", "workOrderId"),
            copyValues("segmentIdUnchecked", "segmentId"),
            // Dropped in this order so that the revert adds them back as "workOrderId", "segmentId".
            dropColumn("segmentIdUnchecked").revertWith(addColumn(col("segmentIdUnchecked", Type::BigInt))),
            dropColumn("workOrderIdUnchecked").revertWith(addColumn(col("workOrderIdUnchecked", Type::BigInt))),
        });
}
