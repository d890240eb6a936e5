#include "App/Models/BaseTables/mdlPart.hpp"

using namespace fw::orm;

const TableDef& mdlPart::def() {
    static const TableDef d{"mdlPart", "part",
                            std::vector<Property>{id(), text("name"), text("description"), boolean("isactive", "isActive")} +
                                common()};
    return d;
}

Migration mdlPart::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}

// Adds the part number column. No property maps it, so the service neither selects nor writes it and a value
// stored there by other means survives every update.
Migration mdlPart::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {addColumn(col("number", Type::Text))});
}
