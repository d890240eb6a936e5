/*
 * Maps user records to the "user" table, builds the migration that creates it, and supplies the
 * query the login starts from. The property names in the definition and the column names in the
 * migration must agree, since queries are built from one and run against the other. The login
 * query only narrows by name; the password is compared afterwards in cntrlUser::login.
 */
#include "App/Models/AuthTables/mdlUser.hpp"

#include "App/Models/AuthTables/mdlRole.hpp"
#include "App/Models/BaseTables/mdlDivision.hpp"
#include "App/Models/BaseTables/mdlGate.hpp"
#include "App/Models/BaseTables/mdlLocation.hpp"
#include "App/Models/LinkingTables/mdlXUserRole.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

// Related tables are given as function addresses, not called here: mdlGate::def and
// mdlLocation::def point back to this one, and calling them while the static is being built would
// re-enter its initialisation.
const TableDef& mdlUser::def() {
    static const TableDef d{
        "mdlUser", "user",
        std::vector<Property>{id(), text("number"), text("firstname", "firstName"), text("lastname", "lastName"),
                              text("username"), field("password", "password", Type::Text, Hidden | KeepOnUpdate),
                              text("email"), boolean("isactive", "isActive"),
                              optionalParent("division", "divisionId", &mdlDivision::def),
                              optionalParent("location", "locationId", &mdlLocation::def),
                              optionalParent("gate", "gateId", &mdlGate::def),
                              siblings("roles", &mdlRole::def, &mdlXUserRole::def, "userId", "roleId"),
                              children("workorders", &mdlWorkOrder::def, "technicianUserId")} +
            common()};
    return d;
}

// The login looks the name up by equality only. A hash index serves that for names of any length, where a
// b-tree would refuse to save a name of more than about 2,700 bytes.
Migration mdlUser::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("number", Type::Text), col("firstName", Type::Text),
                                               col("lastName", Type::Text),
                                               indexed(col("username", Type::Text), IndexMethod::Hash),
                                               col("password", Type::Text), col("email", Type::Text),
                                               col("isActive", Type::Bool), fk("divisionId", "division"),
                                               fk("locationId", "location"), fk("gateId", "gate")} +
                               commonColumns());
}

Query mdlUser::ObjQueryForLogin(std::string username) {
    Query q = ObjQuery();
    // Several users may share a name, so this can match more than one row. With two users "sam",
    // the login tries each password in turn and takes the first that fits.
    q.filters.push_back({"username", std::move(username)});
    return q;
}
