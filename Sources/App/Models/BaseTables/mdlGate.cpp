#include "App/Models/BaseTables/mdlGate.hpp"

#include "App/Models/AuthTables/mdlUser.hpp"
#include "App/Models/BaseTables/mdlLocation.hpp"

using namespace fw::orm;

// The location is a required parent over a nullable column (the column came later, with Mod1); it is never
// loaded with a gate, only the users assigned to the gate are.
const TableDef& mdlGate::def() {
    static const TableDef d{"mdlGate", "gate",
                            std::vector<Property>{id(), text("name"), text("description"), boolean("isactive", "isActive"),
                                                  bigint("sortorder", "sortOrder"),
                                                  parent("location", "locationId", &mdlLocation::def).notLoaded(),
                                                  children("users", &mdlUser::def, "gateId")} +
                                common()};
    return d;
}

// The table as first created, without its location and sort order.
Migration mdlGate::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}

Migration mdlGate::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {
                                             addColumn(fk("locationId", "location")),
                                             addColumn(col("sortOrder", Type::BigInt)),
                                         });
}
