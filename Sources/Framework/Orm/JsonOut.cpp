// Records written as JSON: member order is declaration order, parents are written whole when loaded and as
// {"id":...} otherwise, relations that were not loaded are left out. Values go through their codecs, so a
// record and the row it was read from are written alike.

#include "Framework/Core/Json.hpp"
#include "Framework/Db/Pg.hpp"
#include "Framework/Orm/Codec.hpp"
#include "Framework/Orm/Loaded.hpp"
#include "Framework/Orm/RecordJson.hpp"

namespace fw::orm {

namespace {

void writeValue(std::string& out, const Value& v, Type t) {
    if (isNull(v))
        out += "null";
    else
        codecOf(t).writeJson(out, v);
}

void writeRecord(std::string& out, const Record& r) {
    const TableDef& def = *r.def;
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
                writeValue(out, r.values[i], p.type);
                break;
            case Kind::Parent:
            case Kind::OptionalParent:
                if (p.flags & Hidden) break;
                key(i);
                if (r.loaded[i] && !r.loaded[i]->empty()) {
                    writeRecord(out, r.loaded[i]->front());
                } else {
                    out += "{\"id\":";
                    writeValue(out, r.values[i], Type::BigInt);
                    out.push_back('}');
                }
                break;
            case Kind::Children:
            case Kind::Siblings:
                if (!r.loaded[i]) break;
                key(i);
                out.push_back('[');
                for (std::size_t k = 0; k < r.loaded[i]->size(); ++k) {
                    if (k) out.push_back(',');
                    writeRecord(out, (*r.loaded[i])[k]);
                }
                out.push_back(']');
                break;
            case Kind::OptionalChild:
                if (!r.loaded[i]) break;
                key(i);
                if (r.loaded[i]->empty())
                    out += "null";
                else
                    writeRecord(out, r.loaded[i]->front());
                break;
        }
    }
    out.push_back('}');
}

}  // namespace

namespace detail {

void writeRowJson(std::string& out, const LoadedRows& level, int row) {
    const TableDef& def = *level.def;
    const pg::Result& r = level.res;
    out.push_back('{');
    bool first = true;
    auto key = [&](std::size_t i) {
        if (!first) out.push_back(',');
        first = false;
        out += def.keyText[i];
    };
    for (std::size_t i = 0; i < def.props.size(); ++i) {
        const Property& p = def.props[i];
        const LoadedRelation* rel = level.relation(i);
        const int prop = static_cast<int>(i);
        switch (p.kind) {
            case Kind::Id:
            case Kind::Field: {
                if (p.flags & Hidden) break;
                key(i);
                int col = level.column(prop);
                if (r.isNull(row, col))
                    out += "null";
                else
                    codecOf(p.type).writeResultJson(out, r, row, col);
                break;
            }
            case Kind::Parent:
            case Kind::OptionalParent: {
                if (p.flags & Hidden) break;
                key(i);
                int col = level.column(prop);
                bool null = r.isNull(row, col);
                if (rel && rel->fetched && !null) {
                    writeRowJson(out, rel->rows, rel->parentRow(r.int64(row, col)));
                } else {
                    out += "{\"id\":";
                    if (null)
                        out += "null";
                    else
                        codecOf(p.type).writeResultJson(out, r, row, col);
                    out.push_back('}');
                }
                break;
            }
            case Kind::Children:
            case Kind::Siblings: {
                if (!rel) break;
                key(i);
                out.push_back('[');
                if (rel->fetched) {
                    bool firstItem = true;
                    for (const auto& [owner, child] : rel->rowsOf(level.id(row))) {
                        if (!firstItem) out.push_back(',');
                        firstItem = false;
                        writeRowJson(out, rel->rows, child);
                    }
                }
                out.push_back(']');
                break;
            }
            case Kind::OptionalChild: {
                if (!rel) break;
                key(i);
                int child = rel->fetched ? rel->optionalChildRow(level.id(row)) : -1;
                if (child < 0)
                    out += "null";
                else
                    writeRowJson(out, rel->rows, child);
                break;
            }
        }
    }
    out.push_back('}');
}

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
