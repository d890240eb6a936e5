#include "App/Models/BaseTables/mdlReason.hpp"

using namespace fw::orm;

const TableDef& mdlReason::def() {
    static const TableDef d{"mdlReason", "reason",
                            std::vector<Property>{id(), text("name"), text("description"), boolean("isactive", "isActive")} +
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
