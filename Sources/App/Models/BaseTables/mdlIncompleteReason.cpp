/*
 * Maps and creates the lookup of reasons, each read with the work orders that give it as theirs.
 */
#include "App/Models/BaseTables/mdlIncompleteReason.hpp"

#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

const TableDef& mdlIncompleteReason::def() {
    static const TableDef d{"mdlIncompleteReason", "incompleteReason",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  boolean("isactive", "isActive"),
                                                  children("workorders", &mdlWorkOrder::def, "incompleteReasonId")} +
                                common()};
    return d;
}

Migration mdlIncompleteReason::Create() {
    using namespace ddl;
    // def() refers to "isActive" by this exact name, so the two lists change together; a column
    // added to one alone would be either unmapped or absent from the table.
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}
