#include "App/Models/BaseTables/mdlValueType.hpp"

using namespace fw::orm;

const TableDef& mdlValueType::def() {
    static const TableDef d{"mdlValueType", "valueType",
                            std::vector<Property>{id(), text("name"), text("description")} + common()};
    return d;
}

Migration mdlValueType::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text)} +
                               commonColumns());
}

// Max comes before Min here, the other way round from the comparison types; spec item values name these ids.
Migration mdlValueType::Seed() {
    return seedMigration(ref(), {"id", "name", "description"},
                         {
                             {1, "Base", kNull},
                             {2, "Max", kNull},
                             {3, "Min", kNull},
                             {4, "Variance", kNull},
                         });
}
