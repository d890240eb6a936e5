/*
 * Defines the "product" record and builds its table in two steps, Create and then Mod1, which the
 * definition takes as done.
 */
#include "App/Models/CustomerTables/mdlProduct.hpp"

#include "App/Models/TemplateTables/mdlTemplate.hpp"

using namespace fw::orm;

const TableDef& mdlProduct::def() {
    // The code stands before the templates here but last in the table, after the common columns,
    // because Mod1 appends it.
    static const TableDef d{"mdlProduct", "product",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  boolean("isactive", "isActive"), text("code"),
                                                  children("templates", &mdlTemplate::def, "productId")} +
                                common()};
    return d;
}

// The table as first created, without its code.
Migration mdlProduct::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}

Migration mdlProduct::Mod1() {
    using namespace ddl;
    // Products stored before this step have no code until one is written.
    return alterMigration(ref(), "Mod1", {
                                             addColumn(col("code", Type::Text)),
                                         });
}
