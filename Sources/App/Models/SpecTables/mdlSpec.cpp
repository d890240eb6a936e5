/*
 * Describes a specification that belongs to one item and gathers two sets of children: its
 * measured quantities and the template entries that name it. Neither set has a column here; both
 * are found through "specId" in the child's own table.
 */
#include "App/Models/SpecTables/mdlSpec.hpp"

#include "App/Models/ItemTables/mdlItem.hpp"
#include "App/Models/SpecTables/mdlSpecItem.hpp"
#include "App/Models/TemplateTables/mdlTemplateItemSpec.hpp"

using namespace fw::orm;

const TableDef& mdlSpec::def() {
    // Related tables are passed as function addresses, not as calls: mdlSpecItem::def() refers
    // back to this one, and calling it here would re-enter the initialisation of this static.
    static const TableDef d{"mdlSpec", "spec",
                            std::vector<Property>{id(), text("name"), bigint("numberoftests", "numberOfTests"),
                                                  boolean("isactive", "isActive"), parent("item", "itemId", &mdlItem::def),
                                                  children("specitems", &mdlSpecItem::def, "specId"),
                                                  children("templatespecs", &mdlTemplateItemSpec::def, "specId")} +
                                common()};
    return d;
}

// The item link stands before "isActive" in the table, unlike in the record.
Migration mdlSpec::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), col("name", Type::Text),
                                                      col("numberOfTests", Type::BigInt), fk("itemId", "item"),
                                                      col("isActive", Type::Bool)} +
                                      commonColumns());
}
