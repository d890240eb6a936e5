/*
 * Builds table definitions from lists of properties and derives what the queries and JSON code
 * use: column order, select list, key texts, default loads and the member index. The free
 * functions make single properties, which operator+ joins into lists for the TableDef constructor.
 * The constructor checks what it can see within one table; checkLoads follows nested loads into
 * other tables and so runs separately. Mistakes in a definition surface as std::logic_error.
 */
#include "Framework/Orm/Schema.hpp"

#include "Framework/Orm/Codec.hpp"
#include "Framework/Orm/Sql.hpp"

#include <stdexcept>
#include <utility>

namespace fw::orm {

std::string_view sqlTypeName(Type t) { return codecOf(t).sqlType; }

TableDef::TableDef(std::string_view record_, std::string_view table_, std::vector<Property> props_)
    : record(record_), table(table_), props(std::move(props_)) {
    for (std::size_t i = 0; i < props.size(); ++i) {
        auto& p = props[i];
        // Catches notLoaded() or loads() applied to a plain field, where they mean nothing.
        if (!p.isRelation() && (!p.loaded || !p.nested.empty()))
            throw std::logic_error(std::string(record) + "." + std::string(p.member) + " is no relation to load");
        if (!p.loaded && !p.nested.empty())
            throw std::logic_error(std::string(record) + "." + std::string(p.member) + " has loads but is not loaded");
        // The nested loads name members of the target table, which checkLoads looks at later.
        if (p.isRelation() && p.loaded) loads.push_back({p.member, p.nested});
        // Member names are plain identifiers, so they need no escaping.
        keyText.push_back("\"" + std::string(p.member) + "\":");
        if (!byMember_.emplace(p.member, static_cast<int>(i)).second)
            throw std::logic_error("duplicate member " + std::string(p.member) + " in " + std::string(record));
        if (p.kind == Kind::Id) idIndex = static_cast<int>(i);
        // Maps a property to its place in the select list, or -1 without a column. Id, parent,
        // children and field in that order give 0, 1, -1, 2, and columnProps holds the reverse: 0,
        // 1, 3.
        columnOffset.push_back(p.hasColumn() ? static_cast<int>(columnProps.size()) : -1);
        if (p.hasColumn()) {
            if (!columnProps.empty()) selectList += ", ";
            selectList += quoteIdent(p.column);
            columnProps.push_back(static_cast<int>(i));
        }
    }
    if (idIndex < 0) throw std::logic_error(std::string(record) + " has no id");
}

int TableDef::indexOf(std::string_view member) const {
    auto it = byMember_.find(member);
    return it == byMember_.end() ? -1 : it->second;
}

const Property& TableDef::prop(std::string_view member) const {
    int i = indexOf(member);
    if (i < 0) throw std::logic_error("no member " + std::string(member) + " in " + std::string(record));
    return props[static_cast<std::size_t>(i)];
}

namespace {
void checkLoadsOf(const TableDef& top, const TableDef& def, const std::vector<Load>& loads, const std::string& path) {
    for (const Load& l : loads) {
        const std::string at = path + std::string(l.member);
        const int i = def.indexOf(l.member);
        if (i < 0 || !def.props[static_cast<std::size_t>(i)].isRelation())
            throw std::logic_error(std::string(top.record) + " loads " + at + ", which is no relation of " +
                                   std::string(def.record));
        checkLoadsOf(top, def.props[static_cast<std::size_t>(i)].target(), l.nested, at + ".");
    }
}
}  // namespace

// Calls target() on other definitions, which the constructor avoids; tables that name each other
// can thus be constructed first.
void checkLoads(const TableDef& def) { checkLoadsOf(def, def, def.loads, ""); }

// Works on a temporary, as in children(...).notLoaded(). The constructor then leaves the relation
// out of the default loads.
Property Property::notLoaded() && {
    loaded = false;
    return std::move(*this);
}

// Names relations of the target table to fetch along with this one. Combined with notLoaded() it
// makes the constructor throw.
Property Property::loads(std::vector<Load> nestedLoads) && {
    nested = std::move(nestedLoads);
    return std::move(*this);
}

Property id() {
    Property p;
    p.kind = Kind::Id;
    p.member = "id";
    p.column = "id";
    p.type = Type::BigInt;
    return p;
}

Property field(std::string_view member, std::string_view column, Type type, unsigned flags) {
    Property p;
    p.kind = Kind::Field;
    p.member = member;
    p.column = column;
    p.type = type;
    p.flags = flags;
    return p;
}

static Property parentOf(Kind k, std::string_view member, std::string_view column, TableRef target) {
    Property p;
    p.kind = k;
    p.member = member;
    p.column = column;
    p.type = Type::BigInt;
    p.target = target;
    // Required makes a stored NULL fail the read. An optional parent lacks the flag, and save
    // leaves its stored value alone when it is unset.
    if (k == Kind::Parent) p.flags = Required;
    return p;
}

Property parent(std::string_view member, std::string_view column, TableRef target) {
    return parentOf(Kind::Parent, member, column, target);
}
Property optionalParent(std::string_view member, std::string_view column, TableRef target) {
    return parentOf(Kind::OptionalParent, member, column, target);
}
Property children(std::string_view member, TableRef child, std::string_view childColumn) {
    Property p;
    p.kind = Kind::Children;
    p.member = member;
    // This column lies in the child's table and holds the owner's id, unlike a parent's column,
    // which lies in the record's own table.
    p.column = childColumn;
    p.target = child;
    return p;
}
Property optionalChild(std::string_view member, TableRef child, std::string_view childColumn) {
    Property p = children(member, child, childColumn);
    p.kind = Kind::OptionalChild;
    return p;
}
Property siblings(std::string_view member, TableRef far, TableRef through, std::string_view nearColumn,
                  std::string_view farColumn) {
    Property p;
    p.kind = Kind::Siblings;
    p.member = member;
    // Both columns lie in the link table: the near one holds this record's id, the far one the
    // target's.
    p.column = nearColumn;
    p.target = far;
    p.through = through;
    p.farColumn = farColumn;
    return p;
}

// The CreatedAt and UpdatedAt flags are what make save fill in the two times; the user ids are
// written as the record holds them.
std::vector<Property> common() {
    return {field("createdate", "createDate", Type::Timestamp, CreatedAt), bigint("createuserid", "createUserId"),
            field("updatedate", "updateDate", Type::Timestamp, UpdatedAt), bigint("updateuserid", "updateUserId")};
}

// Order matters: it becomes the order of the columns in the select list and in inserts.
std::vector<Property> operator+(std::vector<Property> a, const std::vector<Property>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace fw::orm
