#include "App/Models/SpecTables/mdlSpecItemValue.hpp"

#include "App/Models/BaseTables/mdlValueType.hpp"
#include "App/Models/SpecTables/mdlSpecItem.hpp"

using namespace fw::orm;

// `value` is free text: nothing parses it or checks it against the value type.
const TableDef& mdlSpecItemValue::def() {
    static const TableDef d{"mdlSpecItemValue", "specItemValue",
                            std::vector<Property>{id(), text("value"), bigint("sortorder", "sortOrder"),
                                                  boolean("isactive", "isActive"),
                                                  parent("specitem", "specItemId", &mdlSpecItem::def),
                                                  parent("valuetype", "valueTypeId", &mdlValueType::def)} +
                                common()};
    return d;
}

// At first a value named an item; that column has no property and goes again with Mod1.
Migration mdlSpecItemValue::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), col("value", Type::Text),
                                                      col("sortOrder", Type::BigInt), fk("itemId", "item"),
                                                      col("isActive", Type::Bool)} +
                                      commonColumns());
}

// An item id is no spec item id, so the old values are discarded rather than carried over.
Migration mdlSpecItemValue::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {
                                             dropColumn("itemId").revertWith(addColumn(fk("itemId", "item"))),
                                             addColumn(fk("specItemId", "specItem")),
                                         });
}

// Rows stored before this step have no value type and stay unreadable until an update sets one.
Migration mdlSpecItemValue::Mod2() {
    using namespace ddl;
    return alterMigration(ref(), "Mod2", {
                                             addColumn(fk("valueTypeId", "valueType")),
                                         });
}
