/*
 * Maps the category table and creates it; a category is read along with the inspection and
 * template categories that refer to it.
 */
#include "App/Models/BaseTables/mdlCategory.hpp"

#include "App/Models/TemplateTables/mdlTemplateCategory.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionCategory.hpp"

using namespace fw::orm;

// The property "categories" holds inspection categories, not nested ones: its rows come from
// mdlInspectionCategory and are matched on their "categoryId".
const TableDef& mdlCategory::def() {
    static const TableDef d{"mdlCategory", "category",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  boolean("isactive", "isActive"),
                                                  children("categories", &mdlInspectionCategory::def, "categoryId"),
                                                  children("templatecategories", &mdlTemplateCategory::def, "categoryId")} +
                                common()};
    return d;
}

Migration mdlCategory::Create() {
    using namespace ddl;
    // Neither child list has a column here, since the link is stored in the child rows.
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}
