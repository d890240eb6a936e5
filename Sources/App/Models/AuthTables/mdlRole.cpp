/*
 * Describes the "role" table to the ORM and builds the migrations that create and seed it; the
 * columns in def() and Create() must stay in step.
 */
#include "App/Models/AuthTables/mdlRole.hpp"

#include "App/Models/AuthTables/mdlUser.hpp"
#include "App/Models/LinkingTables/mdlXUserRole.hpp"

using namespace fw::orm;

// Built once, on the first call. The user and link tables are passed as function pointers, so
// building this definition does not call theirs.
const TableDef& mdlRole::def() {
    static const TableDef d{"mdlRole", "role",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  siblings("users", &mdlUser::def, &mdlXUserRole::def, "roleId", "userId")} +
                                common()};
    return d;
}

// "users" gets no column here, since the link table holds the pairs.
Migration mdlRole::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text)} +
                               commonColumns());
}

// Ids are given explicitly, so each name keeps a fixed id, such as 4 for "Technician"; description
// is not set.
Migration mdlRole::Seed() {
    return seedMigration(ref(), {"id", "name"},
                         {
                             {1, "Administrator"},
                             {2, "Gate Keeper"},
                             {3, "Preventative Maintenance"},
                             {4, "Technician"},
                             {5, "Yard Person"},
                             {6, "Inspector"},
                             {7, "Operator"},
                             {8, "Customer"},
                             {9, "Sales Person"},
                             {10, "Sales Manager"},
                             {11, "Parts Manager"},
                             {12, "Foreman"},
                             {13, "General Admin"},
                         });
}
