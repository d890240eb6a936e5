/*
 * Defines the "compartment" record and creates its table, without seed rows or links to other
 * tables.
 */
#include "App/Models/CompartmentModule/mdlCompartment.hpp"

using namespace fw::orm;

// The sort order orders nothing; it is stored and served as it is.
const TableDef& mdlCompartment::def() {
    // Members are lower case while two columns are not: "sortorder" maps to "sortOrder" and
    // "isactive" to "isActive". The second name is the one that has to match Create.
    static const TableDef d{"mdlCompartment", "compartment",
                            std::vector<Property>{id(), text("name"), text("description"), text("code"),
                                                  bigint("sortorder", "sortOrder"), boolean("isactive", "isActive")} +
                                common()};
    return d;
}

Migration mdlCompartment::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("code", Type::Text), col("sortOrder", Type::BigInt),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}
