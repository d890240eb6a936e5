/*
 * Defines the "status" record, creates its table and seeds eight statuses, which work orders refer
 * to by id.
 */
#include "App/Models/BaseTables/mdlStatus.hpp"

#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

const TableDef& mdlStatus::def() {
    // Work orders hold the link in their "statusId" column, so this table stores nothing about
    // them.
    static const TableDef d{"mdlStatus", "status",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  children("workorders", &mdlWorkOrder::def, "statusId")} +
                                common()};
    return d;
}

Migration mdlStatus::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text)} +
                               commonColumns());
}

Migration mdlStatus::Seed() {
    // The ids are not a scale of progress: "Incomplete" (5) comes after "Completed" (3) and
    // "Approved" (4), so comparing them by size says nothing.
    return seedMigration(ref(), {"id", "name"},
                         {
                             {1, "Open"},
                             {2, "Synced"},
                             {3, "Completed"},
                             {4, "Approved"},
                             {5, "Incomplete"},
                             {6, "Reassigned"},
                             {7, "Pending"},
                             {8, "Deleted"},
                         });
}
