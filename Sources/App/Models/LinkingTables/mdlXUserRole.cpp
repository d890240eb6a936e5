#include "App/Models/LinkingTables/mdlXUserRole.hpp"

#include "App/Models/AuthTables/mdlRole.hpp"
#include "App/Models/AuthTables/mdlUser.hpp"

using namespace fw::orm;

// Both link columns accept NULL; a row with either one NULL cannot be read.
const TableDef& mdlXUserRole::def() {
    static const TableDef d{"mdlXUserRole", "xUserRole",
                            std::vector<Property>{id(), parent("user", "userId", &mdlUser::def),
                                                  parent("role", "roleId", &mdlRole::def)} +
                                common()};
    return d;
}

// The role link was first created as "roleid", all lower case; FixRoleId gives it its proper name.
Migration mdlXUserRole::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), fk("userId", "user"), fk("roleid", "role")} +
                               commonColumns());
}

// A rename keeps every row's value and the foreign key with the column.
Migration mdlXUserRole::FixRoleId() {
    using namespace ddl;
    return alterMigration(ref(), "FixRoleId", {renameColumn("roleid", "roleId")});
}
