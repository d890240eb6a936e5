/*
 * Maps, creates and seeds a lookup table of three job-site grades, each with a number for sorting.
 */
#include "App/Models/BaseTables/mdlJobSite.hpp"

using namespace fw::orm;

const TableDef& mdlJobSite::def() {
    static const TableDef d{"mdlJobSite", "jobSite",
                            std::vector<Property>{id(), text("name"), text("description"), bigint("sortorder", "sortOrder")} +
                                common()};
    return d;
}

Migration mdlJobSite::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("sortOrder", Type::BigInt)} +
                               commonColumns());
}

Migration mdlJobSite::Seed() {
    // The sort number is kept apart from the id although they start out equal, as with HEAVY,
    // which has 1 in both. A grade can thus be moved in the order without changing the id by which
    // it is known.
    return seedMigration(ref(), {"id", "name", "description", "sortorder"},
                         {
                             {1, "HEAVY", "Heavy usage, difficult terrain/material", 1},
                             {2, "MEDIUM", "Average usage, terrain/material", 2},
                             {3, "LIGHT", "Light usage, easy terrain/material", 3},
                         });
}
