/*
 * Defines the "contactInfo" record and builds its table in two steps, Create and then Mod1. The
 * definition describes the result of both, so it does not fit a table that has only been created.
 */
#include "App/Models/CustomerTables/mdlContactInfo.hpp"

#include "App/Models/BaseTables/mdlContactType.hpp"
#include "App/Models/CustomerTables/mdlContact.hpp"

using namespace fw::orm;

// The contact type comes whole; the contact is never loaded, only its id is written.
const TableDef& mdlContactInfo::def() {
    // This definition and the contact's refer to each other. Both pass the address of def, because
    // calling it here would re-enter a static that is still being initialised.
    static const TableDef d{"mdlContactInfo", "contactInfo",
                            std::vector<Property>{id(), text("label"), text("value"), boolean("isactive", "isActive"),
                                                  parent("contacttype", "contactTypeId", &mdlContactType::def),
                                                  optionalParent("contact", "contactId", &mdlContact::def)
                                                      .notLoaded()} +
                                common()};
    return d;
}

// The table as first created, without its label and contact.
Migration mdlContactInfo::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("value", Type::Text), col("isActive", Type::Bool),
                                               fk("contactTypeId", "contactType")} +
                               commonColumns());
}

Migration mdlContactInfo::Mod1() {
    using namespace ddl;
    // Rows stored before this step have neither label nor contact, which fits the contact being an
    // optional parent.
    return alterMigration(ref(), "Mod1", {
                                             addColumn(col("label", Type::Text)),
                                             addColumn(fk("contactId", "contact")),
                                         });
}
