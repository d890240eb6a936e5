#include "App/Models/ItemTables/mdlItem.hpp"

#include "App/Models/BaseTables/mdlCategory.hpp"
#include "App/Models/BaseTables/mdlInputType.hpp"
#include "App/Models/BaseTables/mdlSMSCCode.hpp"
#include "App/Models/TemplateTables/mdlTemplateItemSpec.hpp"

using namespace fw::orm;

// Category, SMSC code and input type are never loaded with an item: answers carry their ids only. The specs
// and item response types that name an item are not listed on its side.
const TableDef& mdlItem::def() {
    static const TableDef d{"mdlItem", "item",
                            std::vector<Property>{id(), text("name"), text("description"), boolean("isactive", "isActive"),
                                                  parent("category", "categoryId", &mdlCategory::def).notLoaded(),
                                                  optionalParent("smsccode", "smscCodeId", &mdlSMSCCode::def)
                                                      .notLoaded(),
                                                  parent("inputtype", "inputTypeId", &mdlInputType::def).notLoaded(),
                                                  children("templateitems", &mdlTemplateItemSpec::def, "itemId")} +
                                common()};
    return d;
}

// The table as first created, without its three links.
Migration mdlItem::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}

// Rows stored before this step have no category or input type and stay unreadable until an update sets them.
Migration mdlItem::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {
                                             addColumn(fk("categoryId", "category")),
                                             addColumn(fk("smscCodeId", "smscCode")),
                                             addColumn(fk("inputTypeId", "inputType")),
                                         });
}
