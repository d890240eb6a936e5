/*
 * Maps and creates a lookup table that declares no links of its own to other tables.
 */
#include "App/Models/BaseTables/mdlLevel.hpp"

using namespace fw::orm;

const TableDef& mdlLevel::def() {
    static const TableDef d{"mdlLevel", "level",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  bigint("sortorder", "sortOrder"), boolean("isactive", "isActive")} +
                                common()};
    return d;
}

Migration mdlLevel::Create() {
    using namespace ddl;
    // commonColumns() pairs with common() in def(): without it the mapping would name columns that
    // the table lacks.
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("sortOrder", Type::BigInt), col("isActive", Type::Bool)} +
                               commonColumns());
}
