#include "App/Models/LabTables/mdlLabSetting.hpp"

#include "App/Models/BaseTables/mdlLocation.hpp"

using namespace fw::orm;

// "barcodedelimeter" (sic) is the name clients and stored data use; "barcodedelimiter" names nothing.
// The service stores these values and never reads them for anything of its own.
const TableDef& mdlLabSetting::def() {
    static const TableDef d{"mdlLabSetting", "labSetting",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  text("barcodedelimeter", "barcodeDelimeter"),
                                                  boolean("barcodeactive", "barcodeActive"),
                                                  boolean("textactive", "textActive"),
                                                  boolean("logoactive", "logoActive"), text("cpcl"),
                                                  parent("location", "locationId", &mdlLocation::def)} +
                                common()};
    return d;
}

// The table as first created, without the printer text and the location.
Migration mdlLabSetting::Create() {
    using namespace ddl;
    return createMigration(ref(), std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                                      col("barcodeDelimeter", Type::Text), col("barcodeActive", Type::Bool),
                                                      col("textActive", Type::Bool), col("logoActive", Type::Bool)} +
                                      commonColumns());
}

Migration mdlLabSetting::Mod1() {
    using namespace ddl;
    return alterMigration(ref(), "Mod1", {
                                             addColumn(col("cpcl", Type::Text)),
                                         });
}

// Rows stored before this step name no location and stay unreadable until an update sets one. Nothing makes
// the link unique: a location may have several lab settings.
Migration mdlLabSetting::Mod2() {
    using namespace ddl;
    return alterMigration(ref(), "Mod2", {
                                             addColumn(fk("locationId", "location")),
                                         });
}
