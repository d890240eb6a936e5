/*
 * Maps, creates and seeds the data types that units refer to; the two models name each other
 * through def pointers, so neither needs the other to be built first.
 */
#include "App/Models/BaseTables/mdlDataType.hpp"

#include "App/Models/BaseTables/ChildTables/mdlUnit.hpp"

using namespace fw::orm;

// A data type is answered with the units that name it.
const TableDef& mdlDataType::def() {
    static const TableDef d{"mdlDataType", "dataType",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  children("units", &mdlUnit::def, "dataTypeId")} +
                                common()};
    return d;
}

Migration mdlDataType::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text)} +
                               commonColumns());
}

Migration mdlDataType::Seed() {
    // Units store these ids in "dataTypeId": a unit with 3 there is a Decimal one. Changing an id
    // here would leave existing units pointing at another type or at none.
    return seedMigration(ref(), {"id", "name", "description"},
                         {
                             {1, "String", kNull},
                             {2, "Integer", kNull},
                             {3, "Decimal", kNull},
                             {4, "Date Time", kNull},
                             {5, "Boolean", kNull},
                         });
}
