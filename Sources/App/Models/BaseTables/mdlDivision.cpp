/*
 * Maps the division table and creates it; the users of a division are found through the
 * "divisionId" they carry.
 */
#include "App/Models/BaseTables/mdlDivision.hpp"

#include "App/Models/AuthTables/mdlUser.hpp"

using namespace fw::orm;

// The user definition links back to this one; passing both as pointers keeps either from needing
// the other during its own initialisation.
const TableDef& mdlDivision::def() {
    static const TableDef d{"mdlDivision", "division",
                            std::vector<Property>{id(), text("name"), text("description"), boolean("isactive", "isActive"),
                                                  children("users", &mdlUser::def, "divisionId")} +
                                common()};
    return d;
}

Migration mdlDivision::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}
