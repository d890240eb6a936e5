#include "App/Models/BaseTables/mdlViscosity.hpp"

using namespace fw::orm;

// "sortOrder" came later (Mod1), so it stands last in the table but after the active flag in the record.
const TableDef& mdlViscosity::def() {
    static const TableDef d{"mdlViscosity", "viscosity",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  boolean("isactive", "isActive"), bigint("sortorder", "sortOrder")} +
                                common()};
    return d;
}

Migration mdlViscosity::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}

// Rows that exist already get no sort order.
Migration mdlViscosity::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {addColumn(col("sortOrder", Type::BigInt))});
}
