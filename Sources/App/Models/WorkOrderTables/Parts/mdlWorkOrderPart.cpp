#include "App/Models/WorkOrderTables/Parts/mdlWorkOrderPart.hpp"

#include "App/Models/BaseTables/mdlPart.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrderSegment.hpp"

using namespace fw::orm;

// The table's name is plural. Quantities are stored as sent; nothing compares them.
const TableDef& mdlWorkOrderPart::def() {
    static const TableDef d{"mdlWorkOrderPart", "workOrderParts",
                            std::vector<Property>{id(), parent("part", "partId", &mdlPart::def),
                                                  parent("segment", "workOrderSegmentId", &mdlWorkOrderSegment::def),
                                                  text("refdocnumber", "refDocNumber"),
                                                  field("qtyissued", "qtyIssued", Type::Double),
                                                  field("qtyreturned", "qtyReturned", Type::Double)} +
                                common()};
    return d;
}

// "segmentId" named a row of the retired work-order-segment link.
Migration mdlWorkOrderPart::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), fk("partId", "part"),
                                                      fk("segmentId", "xWorkOrderSegment")} +
                                      commonColumns());
}

Migration mdlWorkOrderPart::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {
                                             addColumn(col("refDocNumber", Type::Text)),
                                             addColumn(col("qtyIssued", Type::Double)),
                                             addColumn(col("qtyReturned", Type::Double)),
                                         });
}

// The part now hangs on a work-order segment. The old ids named rows of another table, so none are carried
// over. Dropping "segmentId" removes the last foreign key to the retired link table.
Migration mdlWorkOrderPart::Mod2() {
    using namespace ddl;
    return alterMigration(
        ref(), "Mod2",
        {
            dropColumn("segmentId").revertWith(addColumn(fk("segmentId", "xWorkOrderSegment"))),
            addColumn(fk("workOrderSegmentId", "workOrderSegment")),
        });
}
