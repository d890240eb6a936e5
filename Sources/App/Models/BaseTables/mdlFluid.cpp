/*
 * Maps and creates a plain lookup table of fluids, with a number for sorting and an active flag.
 */
#include "App/Models/BaseTables/mdlFluid.hpp"

using namespace fw::orm;

const TableDef& mdlFluid::def() {
    static const TableDef d{"mdlFluid", "fluid",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  bigint("sortorder", "sortOrder"), boolean("isactive", "isActive")} +
                                common()};
    return d;
}

Migration mdlFluid::Create() {
    using namespace ddl;
    // A plain col accepts NULL, so the table itself lets a fluid be stored without a sort order or
    // even a name.
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("sortOrder", Type::BigInt), col("isActive", Type::Bool)} +
                               commonColumns());
}
