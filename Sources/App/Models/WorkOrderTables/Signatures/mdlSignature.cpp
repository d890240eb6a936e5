#include "App/Models/WorkOrderTables/Signatures/mdlSignature.hpp"

#include "App/Models/BaseTables/mdlSignatureType.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

// Name, type and data must be given (the empty text is a value), yet their columns accept NULL. The work
// order link has no foreign key: deleting a work order leaves its signatures behind, and such a signature
// cannot be loaded until it names an existing work order again.
const TableDef& mdlSignature::def() {
    static const TableDef d{"mdlSignature", "signature",
                            std::vector<Property>{id(), text("name", "name", Required), text("type", "type", Required),
                                                  field("data", "data", Type::Bytea, Required),
                                                  parent("workorder", "workOrderId", &mdlWorkOrder::def),
                                                  parent("signaturetype", "signatureTypeId", &mdlSignatureType::def)} +
                                common()};
    return d;
}

Migration mdlSignature::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), col("name", Type::Text), col("type", Type::Text),
                                                      col("data", Type::Bytea), link("workOrderId")} +
                                      commonColumns());
}

Migration mdlSignature::Mode1() {
    using namespace ddl;
    return alterMigration(ref(), "Mode1", {addColumn(fk("signatureTypeId", "signatureType"))});
}
