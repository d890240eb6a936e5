/*
 * Defines the "state" record, creates its table and seeds it with fifty rows under fixed ids.
 * Locations point at a state by id, so the seeded numbers are part of the stored data and not just
 * a listing order.
 */
#include "App/Models/BaseTables/mdlState.hpp"

#include "App/Models/BaseTables/mdlLocation.hpp"

using namespace fw::orm;

const TableDef& mdlState::def() {
    // The locations of a state are found through their own "stateId" column, which is why Create
    // has no column for them. "abreviation" serves as both member and column name, so its spelling
    // has to stay the same here, in Create and in Seed.
    static const TableDef d{"mdlState", "state",
                            std::vector<Property>{id(), text("name"), text("abreviation"),
                                                  children("locations", &mdlLocation::def, "stateId")} +
                                common()};
    // The definition is built on the first call and kept until the program ends, so callers may
    // hold on to the reference.
    return d;
}

Migration mdlState::Create() {
    using namespace ddl;
    // The vector type is written out because a bare braced list cannot be an operand of +, which
    // appends the common columns.
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("abreviation", Type::Text)} +
                               commonColumns());
}

// The names are kept exactly as the clients have always received them ("Deleware" included).
Migration mdlState::Seed() {
    // Ids run from 1 to 50 in alphabetical order of the names. A location with "stateId" 5 belongs
    // to California; putting a new row in the middle and renumbering the rest would move such
    // locations to another state. An added row should therefore take an unused id, such as 51,
    // even if that breaks the alphabetical order.
    return seedMigration(ref(), {"id", "name", "abreviation"},
                         {
                             {1, "Alabama", "AL"},
                             {2, "Alaska", "AK"},
                             {3, "Arizona", "AZ"},
                             {4, "Arkansas", "AR"},
                             {5, "California", "CA"},
                             {6, "Colorado", "CO"},
                             {7, "Connecticut", "CT"},
                             {8, "Deleware", "DE"},
                             {9, "Florida", "FL"},
                             {10, "Georgia", "GA"},
                             {11, "Hawaii", "HI"},
                             {12, "Idaho", "ID"},
                             {13, "Illinois", "IL"},
                             {14, "Indiana", "IN"},
                             {15, "Iowa", "IA"},
                             {16, "Kansas", "KS"},
                             {17, "Kentucky", "KY"},
                             {18, "Louisiana", "LA"},
                             {19, "Maine", "ME"},
                             {20, "Maryland", "MD"},
                             {21, "Massachusetts", "MA"},
                             {22, "Michigan", "MI"},
                             {23, "Minnesota", "MN"},
                             {24, "Mississippi", "MS"},
                             {25, "Missouri", "MO"},
                             {26, "Montana", "MT"},
                             {27, "Nebraska", "NE"},
                             {28, "Nevada", "NV"},
                             {29, "New Hampshire", "NH"},
                             {30, "New Jersey", "NJ"},
                             {31, "New Mexico", "NM"},
                             {32, "New York", "NY"},
                             {33, "North Carolina", "NC"},
                             {34, "North Dakota", "ND"},
                             {35, "Ohio", "OH"},
                             {36, "Oklahoma", "OK"},
                             {37, "Oregon", "OR"},
                             {38, "Pennsylvania", "PA"},
                             {39, "Rhode Island", "RI"},
                             {40, "South Carolina", "SC"},
                             {41, "South Dakota", "SD"},
                             {42, "Tennessee", "TN"},
                             {43, "Texas", "TX"},
                             {44, "Utah", "UT"},
                             {45, "Vermont", "VT"},
                             {46, "Virginia", "VA"},
                             {47, "Washington", "WA"},
                             {48, "West Virginia", "WV"},
                             {49, "Wisconsin", "WI"},
                             {50, "Wyoming", "WY"},
                         });
}
