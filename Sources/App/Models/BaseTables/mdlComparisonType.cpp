/*
 * Maps, creates and seeds a lookup table of five comparison rules, each held as a name and a
 * phrase; nothing here evaluates a value against them.
 */
#include "App/Models/BaseTables/mdlComparisonType.hpp"

using namespace fw::orm;

const TableDef& mdlComparisonType::def() {
    static const TableDef d{"mdlComparisonType", "comparisonType",
                            std::vector<Property>{id(), text("name"), text("description")} + common()};
    return d;
}

Migration mdlComparisonType::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text)} +
                               commonColumns());
}

// Min comes before Max here, the other way round from the value types; spec items name these ids.
Migration mdlComparisonType::Seed() {
    // The ids are written out, so the id and not the line order gives a row its identity: 2 is Min
    // and 3 is Max wherever the seed has run. Renumbering would change what stored references
    // mean.
    return seedMigration(ref(), {"id", "name", "description"},
                         {
                             {1, "Range", "must be between a maximum and minimum"},
                             {2, "Min", "must be greater than or equal"},
                             {3, "Max", "must be less than or equal"},
                             {4, "Equals", "must be equal"},
                             {5, "Variance", "must be between the base plus or minus a variance"},
                         });
}
