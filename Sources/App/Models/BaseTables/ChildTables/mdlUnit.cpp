#include "App/Models/BaseTables/ChildTables/mdlUnit.hpp"

#include "App/Models/BaseTables/mdlDataType.hpp"

using namespace fw::orm;

// "dataTypeId" has no foreign key and accepts NULL although every unit must name a data type: a unit whose
// link is NULL, or names a data type that is gone, cannot be loaded with its data type.
const TableDef& mdlUnit::def() {
    static const TableDef d{"mdlUnit", "unit",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  boolean("isactive", "isActive"),
                                                  parent("datatype", "dataTypeId", &mdlDataType::def)} +
                                common()};
    return d;
}

Migration mdlUnit::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool), link("dataTypeId")} +
                               commonColumns());
}
