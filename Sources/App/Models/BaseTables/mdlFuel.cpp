/*
 * Maps and creates the fuel table; a fuel is read together with the work orders that name it.
 */
#include "App/Models/BaseTables/mdlFuel.hpp"

#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

// Work orders are matched on their "fuelId", so the list grows with use: a fuel named by 500 work
// orders has 500 entries behind this property.
const TableDef& mdlFuel::def() {
    static const TableDef d{"mdlFuel", "fuel",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  bigint("sortorder", "sortOrder"), boolean("isactive", "isActive"),
                                                  children("workorders", &mdlWorkOrder::def, "fuelId")} +
                                common()};
    return d;
}

Migration mdlFuel::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("sortOrder", Type::BigInt), col("isActive", Type::Bool)} +
                               commonColumns());
}
