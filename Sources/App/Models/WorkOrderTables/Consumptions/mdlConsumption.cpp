#include "App/Models/WorkOrderTables/Consumptions/mdlConsumption.hpp"

#include "App/Models/BaseTables/mdlFluid.hpp"
#include "App/Models/BaseTables/mdlViscosity.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrderSegment.hpp"

using namespace fw::orm;

// The quantity is a 32-bit number: a body's value is rounded to it, and it reads back as that same value.
// Any fluid goes with any viscosity.
const TableDef& mdlConsumption::def() {
    static const TableDef d{"mdlConsumption", "consumption",
                            std::vector<Property>{id(),
                                                  parent("segment", "workOrderSegmentId", &mdlWorkOrderSegment::def),
                                                  parent("fluid", "fluidId", &mdlFluid::def),
                                                  parent("viscosity", "viscosityId", &mdlViscosity::def),
                                                  field("quantity", "quantity", Type::Float32),
                                                  bigint("sortorder", "sortOrder")} +
                                common()};
    return d;
}

// The fluid and viscosity links were first named without the "Id" suffix.
Migration mdlConsumption::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), fk("workOrderSegmentId", "workOrderSegment"),
                                                      fk("fluid", "fluid"), fk("viscosity", "viscosity"),
                                                      col("quantity", Type::Float), col("sortOrder", Type::BigInt)} +
                                      commonColumns());
}

// The links move to their proper names with their values.
Migration mdlConsumption::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1",
                          {
                              addColumn(fk("fluidId", "fluid")),
                              addColumn(fk("viscosityId", "viscosity")),
                              copyValues("fluid", "fluidId"),
                              copyValues("viscosity", "viscosityId"),
                              // Dropped in this order so that the revert adds them back as "fluid", "viscosity".
                              dropColumn("viscosity").revertWith(addColumn(fk("viscosity", "viscosity"))),
                              dropColumn("fluid").revertWith(addColumn(fk("fluid", "fluid"))),
                          });
}
