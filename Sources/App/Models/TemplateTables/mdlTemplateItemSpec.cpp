/*
 * Forms the lowest level of a template: each row is filed under a template category and can point
 * to an item and a specification. Create() makes the table in one step and needs the tables of all
 * three links first.
 */
#include "App/Models/TemplateTables/mdlTemplateItemSpec.hpp"

#include "App/Models/ItemTables/mdlItem.hpp"
#include "App/Models/SpecTables/mdlSpec.hpp"
#include "App/Models/TemplateTables/mdlTemplateCategory.hpp"

using namespace fw::orm;

// An entry may name an item and a specification, one of them or neither.
const TableDef& mdlTemplateItemSpec::def() {
    // This definition does not tie the two optional links together: an entry may name item 5
    // beside a spec whose own "itemId" is 3.
    static const TableDef d{"mdlTemplateItemSpec", "templateItemSpec",
                            std::vector<Property>{id(),
                                                  parent("templatecategory", "templateCategoryId", &mdlTemplateCategory::def),
                                                  optionalParent("item", "itemId", &mdlItem::def),
                                                  optionalParent("spec", "specId", &mdlSpec::def),
                                                  bigint("sortorder", "sortOrder")} +
                                common()};
    return d;
}

Migration mdlTemplateItemSpec::Create() {
    using namespace ddl;
    // The three link columns accept NULL alike; only def() makes the category link required for
    // reading.
    return createMigration(ref(), std::vector<Column>{idColumn(), fk("templateCategoryId", "templateCategory"),
                                                      fk("itemId", "item"), fk("specId", "spec"),
                                                      col("sortOrder", Type::BigInt)} +
                                      commonColumns());
}
