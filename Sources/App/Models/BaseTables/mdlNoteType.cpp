/*
 * Maps and creates the note type table, each type being read with the notes that carry it.
 */
#include "App/Models/BaseTables/mdlNoteType.hpp"

#include "App/Models/WorkOrderTables/Notes/mdlNote.hpp"

using namespace fw::orm;

// Notes are matched on the "noteTypeId" in their own table, so the create migration has no column
// for them.
const TableDef& mdlNoteType::def() {
    static const TableDef d{"mdlNoteType", "noteType",
                            std::vector<Property>{id(), text("name"), text("description"),
                                                  boolean("isactive", "isActive"),
                                                  children("notes", &mdlNote::def, "noteTypeId")} +
                                common()};
    return d;
}

Migration mdlNoteType::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("name", Type::Text), col("description", Type::Text),
                                               col("isActive", Type::Bool)} +
                               commonColumns());
}
