/*
 * Defines the "reason" record and creates its table, which starts without rows.
 */
#include "App/Models/BaseTables/mdlReason.hpp"

#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

const TableDef& mdlReason::def() {
    // The work-order definition is passed by address and not called, so building this one does not
    // build that one too. The active flag is the member "isactive" over the column "isActive".
    static const TableDef d{"mdlReason", "reason",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  boolean("isactive", "isActive"),
                                                  children("workorders", &mdlWorkOrder::def, "reasonId")} +
                                common()};
    return d;
}

Migration mdlReason::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}
