/*
 * Defines the "signatureType" record and builds its table in steps: Create makes it, Mod1 adds the
 * required flag, and Seed fills in two rows.
 */
#include "App/Models/BaseTables/mdlSignatureType.hpp"

using namespace fw::orm;

const TableDef& mdlSignatureType::def() {
    // This describes the table as it stands after Mod1, so "isRequired" is listed here although
    // Create lacks it.
    static const TableDef d{"mdlSignatureType", "signatureType",
                            std::vector<Property>{id(), text("name"), text("description"), boolean("isactive", "isActive"),
                                                  boolean("isrequired", "isRequired")} +
                                common()};
    return d;
}

// The table as first created, without the required flag.
Migration mdlSignatureType::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}

Migration mdlSignatureType::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {addColumn(col("isRequired", Type::Bool))});
}

// Runs after Mod1, so both rows carry their flag from the start.
Migration mdlSignatureType::Seed() {
    // The flags go by their member names, "isactive" and "isrequired", not by their column names.
    // Row 2 thus makes "Customer" active but not required.
    return seedMigration(ref(), {"id", "name", "description", "isactive", "isrequired"},
                         {
                             {1, "Technician", kNull, true, true},
                             {2, "Customer", kNull, true, false},
                         });
}
