/*
 * Maps the rows that join an item to a response type and builds their table in two steps. def()
 * describes the finished shape with both links and the sort position, while Create() makes the
 * table without that position and Mod1() adds it, so Mod1() has to run after Create().
 */
#include "App/Models/ItemTables/mdlItemResponseType.hpp"

#include "App/Models/BaseTables/ChildTables/mdlResponseType.hpp"
#include "App/Models/ItemTables/mdlItem.hpp"

using namespace fw::orm;

// The sort position's member is "sortrder" (sic) over the column "sortOrder": clients send and read it under
// that name, and a "sortorder" member names nothing.
const TableDef& mdlItemResponseType::def() {
    static const TableDef d{"mdlItemResponseType", "itemResponseType",
                            std::vector<Property>{id(), parent("item", "itemId", &mdlItem::def),
                                                  parent("responsetype", "responseTypeId", &mdlResponseType::def),
                                                  bigint("sortrder", "sortOrder"), boolean("isactive", "isActive")} +
                                common()};
    return d;
}

Migration mdlItemResponseType::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), fk("itemId", "item"),
                                                      fk("responseTypeId", "responseType"), col("isActive", Type::Bool)} +
                                      commonColumns());
}

Migration mdlItemResponseType::Mod1() {
    using namespace ddl;
    // The column comes without a default or a notNull(), so rows stored before this step hold NULL
    // as their sort position.
    return alterMigration(ref(), "Mod1", {
                                             addColumn(col("sortOrder", Type::BigInt)),
                                         });
}
