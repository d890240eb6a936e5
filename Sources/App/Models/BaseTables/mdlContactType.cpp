/*
 * Maps the contact type table, creates it and seeds its rows. The link to contact details is kept
 * in their "contactTypeId", so the create migration has no column for it. The seed names
 * properties, not columns, hence the lower-case "isactive".
 */
#include "App/Models/BaseTables/mdlContactType.hpp"

#include "App/Models/CustomerTables/mdlContactInfo.hpp"

using namespace fw::orm;

// The contact details of a type (`info`) are declared but never loaded.
const TableDef& mdlContactType::def() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const TableDef d{"mdlContactType", "contactType",
                            std::vector<Property>{id(), text("name"), text("description"), boolean("isactive", "isActive"),
                                                  children("info", &mdlContactInfo::def, "contactTypeId").notLoaded()} +
                                common()};
    return d;
}

Migration mdlContactType::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}

// The four contact types carry no ids: the identity column numbers them.
Migration mdlContactType::Seed() {
    // Every seeded row starts active with a NULL description.
    return seedMigration(ref(), {"name", "description", "isactive"},
                         {
                             {"Address", kNull, true},
                             {"Email", kNull, true},
                             {"Phone", kNull, true},
                             {"Fax", kNull, true},
                         });
}
