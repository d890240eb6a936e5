/*
 * Gives the "priority" table its record definition, the migration that creates it and the one that
 * fills it with four rows. A column has to be named alike in the definition and in the create
 * migration, since each lists it separately.
 */
#include "App/Models/BaseTables/mdlPriority.hpp"

#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

const TableDef& mdlPriority::def() {
    // The link to work orders lives in their own "priorityId" column, so Create has no column for
    // it.
    static const TableDef d{"mdlPriority", "priority",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  children("workorders", &mdlWorkOrder::def, "priorityId")} +
                                common()};
    return d;
}

Migration mdlPriority::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text)} +
                               commonColumns());
}

Migration mdlPriority::Seed() {
    // Description is not named here, so the rows supply none.
    return seedMigration(ref(), {"id", "name"},
                         {
                             {1, "Urgent"},
                             {2, "High"},
                             {3, "Medium"},
                             {4, "Low"},
                         });
}
