#include "App/Models/WorkOrderTables/Samples/mdlOilSample.hpp"

#include "App/Models/WorkOrderTables/mdlWorkOrderSegment.hpp"

using namespace fw::orm;

// Unit, job site, fluid, viscosity and level are texts, not links to the lookups; readings are stored as
// sent and nothing is derived from them.
const TableDef& mdlOilSample::def() {
    static const TableDef d{
        "mdlOilSample", "oilSample",
        std::vector<Property>{id(), parent("segment", "workOrderSegmentId", &mdlWorkOrderSegment::def),
                              text("name"), text("code"), text("l1name", "l1Name"), text("l1code", "l1Code"),
                              text("l2name", "l2Name"), text("l2code", "l2Code"),
                              field("meterreading", "meterReading", Type::Float),
                              field("previousmeterreading", "previousMeterReading", Type::Float),
                              field("hoursonoil", "hoursOnOil", Type::Float),
                              field("oiladded", "oilAdded", Type::Float),
                              text("unit"), text("jobsite", "jobSite"), text("fluid"), text("viscosity"),
                              boolean("oilchanged", "oilChanged"), boolean("filterchanged", "filterChanged"),
                              text("level"), text("comment"), bigint("sortorder", "sortOrder")} +
            common()};
    return d;
}

// "segmentId" named a segment kind; Mod2 hangs the sample on a work-order segment instead.
Migration mdlOilSample::Create() {
    using namespace ddl;
    return createMigration(
        ref(), std::vector<Column>{idColumn(), fk("segmentId", "segment"), col("name", Type::Text),
                                   col("code", Type::Text), col("l1Name", Type::Text), col("l1Code", Type::Text),
                                   col("l2Name", Type::Text), col("l2Code", Type::Text),
                                   col("meterReading", Type::Float), col("previousMeterReading", Type::Float),
                                   col("hoursOnOil", Type::Float), col("oilAdded", Type::Float),
                                   col("unit", Type::Text), col("jobSite", Type::Text), col("fluid", Type::Text),
                                   col("viscosity", Type::Text), col("oilChanged", Type::Bool),
                                   col("filterChanged", Type::Bool), col("level", Type::Text),
                                   col("comment", Type::Text)} +
                   commonColumns());
}

Migration mdlOilSample::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {addColumn(col("sortOrder", Type::BigInt))});
}

// A segment kind's id says nothing about which work-order segment a sample belongs to, so none is carried.
Migration mdlOilSample::Mod2() {
    using namespace ddl;
    return alterMigration(ref(), "Mod2",
                          {
                              dropColumn("segmentId").revertWith(addColumn(fk("segmentId", "segment"))),
                              addColumn(fk("workOrderSegmentId", "workOrderSegment")),
                          });
}
