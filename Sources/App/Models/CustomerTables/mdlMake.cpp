/*
 * Defines the "make" record and creates its table, with no seed rows.
 */
#include "App/Models/CustomerTables/mdlMake.hpp"

#include "App/Models/TemplateTables/mdlTemplate.hpp"

using namespace fw::orm;

const TableDef& mdlMake::def() {
    // Only templates are listed as children, though models carry a "makeId" too; a make's models
    // are not reachable from its record. Templates are matched by their "makeId" column, so Create
    // has none for them.
    static const TableDef d{"mdlMake", "make",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  boolean("isactive", "isActive"),
                                                  children("templates", &mdlTemplate::def, "makeId")} +
                                common()};
    return d;
}

Migration mdlMake::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}
