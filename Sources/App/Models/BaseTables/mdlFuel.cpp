#include "App/Models/BaseTables/mdlFuel.hpp"

using namespace fw::orm;

const TableDef& mdlFuel::def() {
    static const TableDef d{"mdlFuel", "fuel",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  bigint("sortorder", "sortOrder"), boolean("isactive", "isActive")} +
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
