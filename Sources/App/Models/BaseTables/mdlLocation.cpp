#include "App/Models/BaseTables/mdlLocation.hpp"

#include "App/Models/AuthTables/mdlUser.hpp"
#include "App/Models/BaseTables/mdlState.hpp"
#include "App/Models/BaseTables/ChildTables/mdlUnit.hpp"
#include "App/Models/LabTables/mdlLabSetting.hpp"

using namespace fw::orm;

// Neither "stateId" nor "unitId" has a foreign key: nothing checks them on save, and a link that names no
// row makes every query that loads it fail. Several lab settings may name one location; `labsetting` shows
// the one with the lowest id.
const TableDef& mdlLocation::def() {
    static const TableDef d{"mdlLocation", "location",
                            std::vector<Property>{id(), text("name"), text("address"), text("address2"), text("city"),
                                                  text("postalcode", "postalCode"), text("dealercode", "dealerCode"),
                                                  text("filelocation", "fileLocation"), boolean("isactive", "isActive"),
                                                  parent("state", "stateId", &mdlState::def),
                                                  optionalParent("unit", "unitId", &mdlUnit::def),
                                                  children("users", &mdlUser::def, "locationId"),
                                                  optionalChild("labsetting", &mdlLabSetting::def, "locationId")} +
                                common()};
    return d;
}

// The common columns stand before the link columns here. "labSettingId" is the old side of the lab-setting
// link, which has no property and is dropped again by Mod1.
Migration mdlLocation::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("address", Type::Text),
                                               col("address2", Type::Text), col("city", Type::Text),
                                               col("postalCode", Type::Text), col("dealerCode", Type::Text),
                                               col("fileLocation", Type::Text), col("isActive", Type::Bool)} +
                               commonColumns() +
                               std::vector<Column>{link("stateId"), col("unitId", Type::BigInt),
                                                   col("labSettingId", Type::BigInt)});
}

// The lab setting now names its location; the old column goes without its values.
Migration mdlLocation::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {
                                             dropColumn("labSettingId").revertWith(addColumn(col("labSettingId", Type::BigInt))),
                                         });
}
