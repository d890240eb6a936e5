/*
 * Defines the "smscCode" record and creates its table, with no links to other tables and no seed
 * rows.
 */
#include "App/Models/BaseTables/mdlSMSCCode.hpp"

using namespace fw::orm;

const TableDef& mdlSMSCCode::def() {
    // The flag has two spellings: member "isactive", column "isActive", the latter matching
    // Create.
    static const TableDef d{"mdlSMSCCode", "smscCode",
                            std::vector<Property>{id(), text("name"), text("description"), boolean("isactive", "isActive")} +
                                common()};
    return d;
}

Migration mdlSMSCCode::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}
