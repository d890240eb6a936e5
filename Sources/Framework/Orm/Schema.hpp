#pragma once
// Declarations of tables: every served table is described once, as data, by its model. The generic layer
// (Record, Query, Controller, Ddl) derives SQL, JSON in and out, eager loading and the standard operations
// from these declarations.

#include "Framework/Core/Time.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace fw::orm {

// Column value types. Float is a double over a "FLOAT" column; Float32 is a 32-bit value stored in a "FLOAT"
// column (written to JSON with float precision); Double is "DOUBLE PRECISION". Each has its codec
// (Codec.hpp), which knows everything else about it.
enum class Type { BigInt, Bool, Text, Timestamp, Float, Float32, Double, Bytea };

std::string_view sqlTypeName(Type t);

using time::Timestamp;  // microseconds since 1970-01-01T00:00:00Z
using time::formatTimestamp;
using time::parseTimestamp;

// One column value; monostate is NULL / absent. Bytea values are kept in the string alternative.
using Value = std::variant<std::monostate, std::int64_t, bool, double, std::string, Timestamp>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }
inline const Value kNull{};  // for seed rows: { 1, "HEAVY", kNull, ... }

struct TableDef;
using TableRef = const TableDef& (*)();  // a function, so that models may refer to each other in any order

enum class Kind {
    Id,              // "id"
    Field,           // a plain column
    Parent,          // required parent: link column holding the parent's id
    OptionalParent,  // optional parent: link column, may be NULL
    Children,        // rows of `target` whose `column` holds this record's id
    OptionalChild,   // the first such row, or none
    Siblings,        // rows of `target` reached through link table `through`
};

enum Flag : unsigned {
    NoFlags = 0,
    Required = 1u << 0,      // NULL in the column makes the row unreadable; absent/null on input is refused
    Hidden = 1u << 1,        // never written in JSON output (a user's password)
    KeepOnUpdate = 1u << 2,  // null/absent on update leaves the stored value alone
    CreatedAt = 1u << 3,     // set to now on insert; on update kept unless the body carries one
    UpdatedAt = 1u << 4,     // set to now on insert and on every update
};

// An eager load: a relation member, and loads to run on the records it brings.
struct Load {
    std::string_view member;
    std::vector<Load> nested = {};
};

struct Property {
    Kind kind = Kind::Field;
    std::string_view member;   // JSON member name
    std::string_view column;   // Id/Field/Parent/OptionalParent: own column; Children/OptionalChild: the
                               // child table's link column; Siblings: the link table's column naming us
    Type type = Type::BigInt;
    unsigned flags = NoFlags;
    TableRef target = nullptr;   // Parent*: parent table; Children/OptionalChild: child table; Siblings: far table
    TableRef through = nullptr;  // Siblings: the link table
    std::string_view farColumn;  // Siblings: the link table's column naming the far record
    bool loaded = true;          // relations: loaded with every record of the table, unless notLoaded()
    std::vector<Load> nested;    // relations: loads run on the records it brings (none unless loads())

    // On a relation builder: `parent("location", "locationId", &mdlLocation::def).notLoaded()` is not
    // loaded with the records; `parent("model", "modelId", &mdlModel::def).loads({{"product"}, {"make"}})`
    // is, and brings its records with those of their relations.
    Property notLoaded() &&;
    Property loads(std::vector<Load> nestedLoads) &&;

    bool hasColumn() const { return kind == Kind::Id || kind == Kind::Field || kind == Kind::Parent || kind == Kind::OptionalParent; }
    bool isParent() const { return kind == Kind::Parent || kind == Kind::OptionalParent; }
    bool isRelation() const { return kind != Kind::Id && kind != Kind::Field; }
};

struct TableDef {
    // Throws std::logic_error for a declaration that cannot be served: two members of one name, no id, or
    // loads() or notLoaded() on a member that is no relation, or loads() on one that is not loaded.
    TableDef(std::string_view record, std::string_view table, std::vector<Property> props);

    std::string_view record;  // "mdlLevel"
    std::string_view table;   // "level"
    std::vector<Property> props;
    // What ObjQuery loads with each record: every relation not marked notLoaded(), in declaration order,
    // with its nested loads. One query per entry (and per nested entry), never one per row.
    std::vector<Load> loads;

    // Index of a property by JSON member, or -1.
    int indexOf(std::string_view member) const;
    const Property& prop(std::string_view member) const;  // throws std::logic_error if unknown

    // Derived once at construction.
    std::vector<int> columnProps;   // indexes of properties that have a column, in declaration order
    std::vector<int> columnOffset;  // per property: its column's place in selectList, or -1
    std::string selectList;         // "\"id\", \"name\", ..." in columnProps order
    std::vector<std::string> keyText;  // per property: its member written as a JSON key, "\"name\":"
    int idIndex = -1;

private:
    std::unordered_map<std::string_view, int> byMember_;
};

// Throws std::logic_error when a nested load names no relation of the table that it reaches ("mdlEquipment
// loads model.prodcut"). The constructor cannot check it, since a declaration must not reach another while
// it is being built; the controllers check their table when they register their routes, before serving.
void checkLoads(const TableDef& def);

// ---- property builders ----------------------------------------------------------------------------------
Property id();
Property field(std::string_view member, std::string_view column, Type type, unsigned flags = NoFlags);
inline Property text(std::string_view member, std::string_view column = {}, unsigned flags = NoFlags) {
    return field(member, column.empty() ? member : column, Type::Text, flags);
}
inline Property bigint(std::string_view member, std::string_view column = {}, unsigned flags = NoFlags) {
    return field(member, column.empty() ? member : column, Type::BigInt, flags);
}
inline Property boolean(std::string_view member, std::string_view column = {}, unsigned flags = NoFlags) {
    return field(member, column.empty() ? member : column, Type::Bool, flags);
}
inline Property timestamp(std::string_view member, std::string_view column = {}, unsigned flags = NoFlags) {
    return field(member, column.empty() ? member : column, Type::Timestamp, flags);
}
Property parent(std::string_view member, std::string_view column, TableRef target);
Property optionalParent(std::string_view member, std::string_view column, TableRef target);
Property children(std::string_view member, TableRef child, std::string_view childColumn);
Property optionalChild(std::string_view member, TableRef child, std::string_view childColumn);
Property siblings(std::string_view member, TableRef far, TableRef through, std::string_view nearColumn,
                  std::string_view farColumn);

// The four common members: createdate, createuserid, updatedate, updateuserid.
std::vector<Property> common();

// Joins property lists: `{ id(), text("name") } + common()`.
std::vector<Property> operator+(std::vector<Property> a, const std::vector<Property>& b);


}  // namespace fw::orm
