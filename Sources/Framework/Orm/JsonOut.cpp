// Records written as JSON: member order is declaration order, parents are written whole when loaded and as
// {"id":...} otherwise, relations that were not loaded are left out. Values go through their codecs, so a
// record and the row it was read from are written alike.
//
// One writer holds these rules. It reads a record's members through a source: a Record, or one row of the
// rows that a query and its eager loads read (answers are written straight from those, without building
// records). Each source is a small value type and the writer a template over it, so the row path, which
// writes every list and read, pays for no indirection.

#include "Framework/Core/Json.hpp"
#include "Framework/Db/Pg.hpp"
#include "Framework/Orm/Codec.hpp"
#include "Framework/Orm/Loaded.hpp"
#include "Framework/Orm/JsonOut.hpp"

#include <concepts>
#include <cstddef>
#include <optional>

namespace fw::orm {

namespace {

// What the writer asks of a record, by property index:
// - cell: the value of a property with a column: isNull, and write, which writes a non-null value with the
//   codec of `t`;
// - loaded: a children, siblings or optional child relation was loaded (one not loaded is left out);
// - parent: the parent record, when it was loaded and the link is set;
// - optionalChild: the optional child, when it was loaded and there is one;
// - forEachChild: the loaded children or siblings, in order.
template <class S>
concept JsonSource = requires(const S& s, std::string& out, std::size_t i, Type t, void (*each)(const S&)) {
    { s.def() } -> std::same_as<const TableDef&>;
    { s.cell(i).isNull() } -> std::same_as<bool>;
    s.cell(i).write(out, t);
    { s.loaded(i) } -> std::same_as<bool>;
    { s.parent(i) } -> std::same_as<std::optional<S>>;
    { s.optionalChild(i) } -> std::same_as<std::optional<S>>;
    s.forEachChild(i, each);
};

// A record, with the relations its query loaded.
struct RecordSource {
    const Record* rec;

    struct Cell {
        const Value& v;
        bool isNull() const { return fw::orm::isNull(v); }
        void write(std::string& out, Type t) const { codecOf(t).writeJson(out, v); }
    };

    const TableDef& def() const { return *rec->def; }
    Cell cell(std::size_t i) const { return {rec->values[i]}; }
    bool loaded(std::size_t i) const { return rec->loaded[i].has_value(); }
    // A loaded parent holds its record, or none for an unset optional parent.
    std::optional<RecordSource> parent(std::size_t i) const { return first(i); }
    std::optional<RecordSource> optionalChild(std::size_t i) const { return first(i); }
    template <class F>
    void forEachChild(std::size_t i, F&& f) const {
        for (const Record& r : *rec->loaded[i]) f(RecordSource{&r});
    }

private:
    std::optional<RecordSource> first(std::size_t i) const {
        const auto& slot = rec->loaded[i];
        if (!slot || slot->empty()) return std::nullopt;
        return RecordSource{&slot->front()};
    }
};

using detail::LoadedRelation;
using detail::LoadedRows;

// One row of a level of loaded rows, its relations found through the level's loads.
struct RowSource {
    const LoadedRows* level;
    int row;

    struct Cell {
        const pg::Result& res;
        int row, col;
        bool isNull() const { return res.isNull(row, col); }
        void write(std::string& out, Type t) const { codecOf(t).writeResultJson(out, res, row, col); }
    };

    const TableDef& def() const { return *level->def; }
    Cell cell(std::size_t i) const { return {level->res, row, column(i)}; }
    bool loaded(std::size_t i) const { return level->relation(i) != nullptr; }
    // A relation that was loaded but not fetched (every link NULL) has no record for any row.
    std::optional<RowSource> parent(std::size_t i) const {
        const LoadedRelation* rel = fetched(i);
        if (!rel) return std::nullopt;
        int col = column(i);
        if (level->res.isNull(row, col)) return std::nullopt;
        return RowSource{&rel->rows, rel->parentRow(level->res.int64(row, col))};
    }
    std::optional<RowSource> optionalChild(std::size_t i) const {
        const LoadedRelation* rel = fetched(i);
        int child = rel ? rel->optionalChildRow(level->id(row)) : -1;
        if (child < 0) return std::nullopt;
        return RowSource{&rel->rows, child};
    }
    template <class F>
    void forEachChild(std::size_t i, F&& f) const {
        const LoadedRelation* rel = fetched(i);
        if (!rel) return;
        for (const auto& [owner, child] : rel->rowsOf(level->id(row))) f(RowSource{&rel->rows, child});
    }

private:
    int column(std::size_t i) const { return level->column(static_cast<int>(i)); }
    const LoadedRelation* fetched(std::size_t i) const {
        const LoadedRelation* rel = level->relation(i);
        return rel && rel->fetched ? rel : nullptr;
    }
};

static_assert(JsonSource<RecordSource>);
static_assert(JsonSource<RowSource>);

template <JsonSource S>
void writeValue(std::string& out, const S& s, std::size_t i, Type t) {
    auto cell = s.cell(i);
    if (cell.isNull())
        out += "null";
    else
        cell.write(out, t);
}

template <JsonSource S>
void writeObject(std::string& out, const S& s) {
    const TableDef& def = s.def();
    out.push_back('{');
    bool first = true;
    auto key = [&](std::size_t i) {
        if (!first) out.push_back(',');
        first = false;
        out += def.keyText[i];
    };
    for (std::size_t i = 0; i < def.props.size(); ++i) {
        const Property& p = def.props[i];
        switch (p.kind) {
            case Kind::Id:
            case Kind::Field:
                if (p.flags & Hidden) break;
                key(i);
                writeValue(out, s, i, p.type);
                break;
            case Kind::Parent:
            case Kind::OptionalParent:
                if (p.flags & Hidden) break;
                key(i);
                if (auto parent = s.parent(i)) {
                    writeObject(out, *parent);
                } else {
                    out += "{\"id\":";
                    writeValue(out, s, i, p.type);
                    out.push_back('}');
                }
                break;
            case Kind::Children:
            case Kind::Siblings: {
                if (!s.loaded(i)) break;
                key(i);
                out.push_back('[');
                bool firstItem = true;
                s.forEachChild(i, [&](const S& child) {
                    if (!firstItem) out.push_back(',');
                    firstItem = false;
                    writeObject(out, child);
                });
                out.push_back(']');
                break;
            }
            case Kind::OptionalChild:
                if (!s.loaded(i)) break;
                key(i);
                if (auto child = s.optionalChild(i))
                    writeObject(out, *child);
                else
                    out += "null";
                break;
        }
    }
    out.push_back('}');
}

void writeRecord(std::string& out, const Record& r) { writeObject(out, RecordSource{&r}); }

}  // namespace

namespace detail {

void writeRowJson(std::string& out, const LoadedRows& level, int row) { writeObject(out, RowSource{&level, row}); }

void writeRowsJson(std::string& out, const LoadedRows& level) {
    out.push_back('[');
    for (std::size_t i = 0; i < level.rows.size(); ++i) {
        if (i) out.push_back(',');
        writeRowJson(out, level, level.rows[i]);
    }
    out.push_back(']');
}

void writePageMetadata(std::string& out, std::int64_t page, std::int64_t per, std::int64_t total) {
    out += ",\"metadata\":{\"page\":";
    json::writeInt(out, page);
    out += ",\"per\":";
    json::writeInt(out, per);
    out += ",\"total\":";
    json::writeInt(out, total);
    out += "}}";
}

}  // namespace detail

void encodeRecord(std::string& out, const Record& r) { writeRecord(out, r); }

std::string encodeRecord(const Record& r) {
    std::string out;
    out.reserve(256);
    writeRecord(out, r);
    return out;
}

std::string encodeRecords(const std::vector<Record>& rs) {
    std::string out;
    out.reserve(64 + rs.size() * 256);
    out.push_back('[');
    for (std::size_t i = 0; i < rs.size(); ++i) {
        if (i) out.push_back(',');
        writeRecord(out, rs[i]);
    }
    out.push_back(']');
    return out;
}

std::string encodePage(const Page& p) {
    std::string out = "{\"items\":" + encodeRecords(p.items);
    detail::writePageMetadata(out, p.page, p.per, p.total);
    return out;
}

}  // namespace fw::orm
