#include "App/Models/LinkingTables/mdlXFluidViscosity.hpp"

#include "App/Models/BaseTables/mdlFluid.hpp"
#include "App/Models/BaseTables/mdlViscosity.hpp"

using namespace fw::orm;

// Both link columns accept NULL (rows older than Mod1 have none); such a row cannot be read.
const TableDef& mdlXFluidViscosity::def() {
    static const TableDef d{"mdlXFluidViscosity", "xFluidViscosity",
                            std::vector<Property>{id(), parent("fluid", "fluidId", &mdlFluid::def),
                                                  parent("viscosity", "viscosityId", &mdlViscosity::def),
                                                  bigint("sortorder", "sortOrder")} +
                                common()};
    return d;
}

// The table was first created with links to users and roles; Mod1 swaps them for the fluid and viscosity
// links. "roleid" ends in a lower-case "id", unlike "userId".
Migration mdlXFluidViscosity::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), fk("userId", "user"), fk("roleid", "role"),
                                               col("sortOrder", Type::BigInt)} +
                               commonColumns());
}

// The user and role links are lost; rows that exist already name neither fluid nor viscosity.
Migration mdlXFluidViscosity::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {
                                             dropColumn("userId").revertWith(addColumn(fk("userId", "user"))),
                                             dropColumn("roleid").revertWith(addColumn(fk("roleid", "role"))),
                                             addColumn(fk("fluidId", "fluid")),
                                             addColumn(fk("viscosityId", "viscosity")),
                                         });
}
