/*
 * Describes one measured quantity of a specification and creates its table. A row points up to its
 * spec, comparison type and unit, and its reference values point back to it through their own
 * "specItemId".
 */
#include "App/Models/SpecTables/mdlSpecItem.hpp"

#include "App/Models/BaseTables/ChildTables/mdlUnit.hpp"
#include "App/Models/BaseTables/mdlComparisonType.hpp"
#include "App/Models/SpecTables/mdlSpec.hpp"
#include "App/Models/SpecTables/mdlSpecItemValue.hpp"

using namespace fw::orm;

const TableDef& mdlSpecItem::def() {
    // None of the three parents is optional, so a row with a NULL spec, comparison type or unit
    // cannot be read. The "values" list needs a column that mdlSpecItemValue gets only in its
    // Mod1; before that step values name an item instead.
    static const TableDef d{"mdlSpecItem", "specItem",
                            std::vector<Property>{id(), text("name"), text("qualifier"), bigint("sortorder", "sortOrder"),
                                                  boolean("isactive", "isActive"), parent("spec", "specId", &mdlSpec::def),
                                                  parent("comparisontype", "comparisonTypeId", &mdlComparisonType::def),
                                                  parent("unit", "unitId", &mdlUnit::def),
                                                  children("values", &mdlSpecItemValue::def, "specItemId")} +
                                common()};
    return d;
}

// The three links stand before "isActive" in the table, unlike in the record.
Migration mdlSpecItem::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), col("name", Type::Text), col("qualifier", Type::Text),
                                                      col("sortOrder", Type::BigInt), fk("specId", "spec"),
                                                      fk("comparisonTypeId", "comparisonType"), fk("unitId", "unit"),
                                                      col("isActive", Type::Bool)} +
                                      commonColumns());
}
