#include "App/Models/CustomerTables/mdlModel.hpp"

#include "App/Models/CustomerTables/mdlMake.hpp"
#include "App/Models/CustomerTables/mdlProduct.hpp"
#include "App/Models/TemplateTables/mdlTemplate.hpp"

using namespace fw::orm;

// Product and make are required, but their columns accept NULL; a row without either cannot be read.
const TableDef& mdlModel::def() {
    static const TableDef d{"mdlModel", "model",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  boolean("isactive", "isActive"),
                                                  parent("product", "productId", &mdlProduct::def),
                                                  parent("make", "makeId", &mdlMake::def),
                                                  children("templates", &mdlTemplate::def, "modelId")} +
                                common()};
    return d;
}

// The two links stand before "isActive" here, unlike the properties.
Migration mdlModel::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               fk("productId", "product"), fk("makeId", "make"),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}
