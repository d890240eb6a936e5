/*
 * Forms the middle level of a template: a row hangs on one template, names one category and
 * collects the entries filed under it. Because of its foreign keys, Create() needs the template
 * and category tables to exist already, and the table of the entries can only follow this one.
 */
#include "App/Models/TemplateTables/mdlTemplateCategory.hpp"

#include "App/Models/BaseTables/mdlCategory.hpp"
#include "App/Models/TemplateTables/mdlTemplate.hpp"
#include "App/Models/TemplateTables/mdlTemplateItemSpec.hpp"

using namespace fw::orm;

// Nothing keeps a template from holding one category twice, and nothing orders by the sort position.
const TableDef& mdlTemplateCategory::def() {
    // "items" lists mdlTemplateItemSpec rows, not mdlItem rows; the item itself is one link
    // further down.
    static const TableDef d{"mdlTemplateCategory", "templateCategory",
                            std::vector<Property>{id(), parent("template", "templateId", &mdlTemplate::def),
                                                  parent("category", "categoryId", &mdlCategory::def),
                                                  children("items", &mdlTemplateItemSpec::def, "templateCategoryId"),
                                                  bigint("sortorder", "sortOrder")} +
                                common()};
    return d;
}

Migration mdlTemplateCategory::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), fk("templateId", "template"),
                                                      fk("categoryId", "category"), col("sortOrder", Type::BigInt)} +
                                      commonColumns());
}
