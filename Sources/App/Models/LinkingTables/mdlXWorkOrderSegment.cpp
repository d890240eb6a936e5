#include "App/Models/LinkingTables/mdlXWorkOrderSegment.hpp"

#include "App/Models/AuthTables/mdlSegment.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

const TableDef& mdlXWorkOrderSegment::def() {
    static const TableDef d{"mdlXWorkOrderSegment", "xWorkOrderSegment",
                            std::vector<Property>{id(),
                                                  parent("workorder", "workOrderId", &mdlWorkOrder::def).notLoaded(),
                                                  parent("segment", "segmentId", &mdlSegment::def).notLoaded()} +
                                common()};
    return d;
}

namespace {
// The table as Create made it; reverting Delete makes it again the same way.
std::vector<ddl::Column> createdColumns() {
    using namespace ddl;
    return std::vector<Column>{idColumn(), fk("workOrderId", "workOrder"), fk("segmentId", "segment")} +
           commonColumns();
}
}  // namespace

Migration mdlXWorkOrderSegment::Create() { return createMigration(ref(), createdColumns()); }

// Runs once the work-order parts no longer refer to the table.
Migration mdlXWorkOrderSegment::Delete() { return dropTableMigration(ref(), "Delete", createdColumns()); }
