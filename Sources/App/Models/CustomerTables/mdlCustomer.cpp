/*
 * Defines the "customer" record and creates its table, which holds just the customer's own fields.
 * Contacts, work orders and templates each point back through a "customerId" column of their own.
 */
#include "App/Models/CustomerTables/mdlCustomer.hpp"

#include "App/Models/CustomerTables/mdlContact.hpp"
#include "App/Models/TemplateTables/mdlTemplate.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

using namespace fw::orm;

// "number" is free text, not unique.
const TableDef& mdlCustomer::def() {
    // Contacts refer back to this definition, so the three child definitions are passed as
    // addresses; calling them here could re-enter this initialiser before it finishes.
    static const TableDef d{"mdlCustomer", "customer",
                            std::vector<Property>{id(), text("name"), text("number"), boolean("isactive", "isActive"),
                                                  children("contacts", &mdlContact::def, "customerId"),
                                                  children("workorders", &mdlWorkOrder::def, "customerId"),
                                                  children("templates", &mdlTemplate::def, "customerId")} +
                                common()};
    return d;
}

Migration mdlCustomer::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("number", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}
