#include "App/Models/CustomerTables/mdlContact.hpp"

#include "App/Models/CustomerTables/mdlContactInfo.hpp"
#include "App/Models/CustomerTables/mdlCustomer.hpp"

using namespace fw::orm;

// The customer is required over a nullable column that came after the table: contacts stored before it are
// unreadable until an update names their customer. The details under `info` are never loaded.
const TableDef& mdlContact::def() {
    static const TableDef d{"mdlContact", "contact",
                            std::vector<Property>{id(), text("firstname", "firstName"), text("lastname", "lastName"),
                                                  text("description"), boolean("isactive", "isActive"),
                                                  parent("customer", "customerId", &mdlCustomer::def),
                                                  children("info", &mdlContactInfo::def, "contactId").notLoaded()} +
                                common()};
    return d;
}

// The table as first created, without its customer and description.
Migration mdlContact::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("firstName", Type::Text), col("lastName", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}

Migration mdlContact::makeParentCustomer() {
    using namespace ddl;
    return alterMigration(ref(), "makeParentCustomer", {
                                                           addColumn(fk("customerId", "customer")),
                                                       });
}

Migration mdlContact::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {
                                             addColumn(col("description", Type::Text)),
                                         });
}
