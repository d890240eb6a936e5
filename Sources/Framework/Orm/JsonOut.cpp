// Records written as JSON: member order is declaration order, parents are written whole when loaded and as
// {"id":...} otherwise, relations that were not loaded are left out. Values go through their codecs, so a
// record and the row it was read from are written alike.

#include "Framework/Core/Json.hpp"
#include "Framework/Db/Pg.hpp"
#include "Framework/Orm/Codec.hpp"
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

void writeRowJson(std::string& out, const TableDef& def, const pg::Result& r, int row) {
    out.push_back('{');
    bool first = true;
    int col = 0;
    for (std::size_t i = 0; i < def.props.size(); ++i) {
        const Property& p = def.props[i];
        if (!p.hasColumn()) continue;  // relations that were not loaded are not written
        int c = col++;
        bool null = r.isNull(row, c);
        if (null && (p.kind == Kind::Id || (p.flags & Required)))
            throw QueryError(Failure::Unreadable, "a stored " + std::string(def.table) + " row cannot be read");
        if (p.flags & Hidden) continue;
        if (!first) out.push_back(',');
        first = false;
        out += def.keyText[i];
        const Codec& codec = codecOf(p.type);
        if (p.isParent()) {
            out += "{\"id\":";
            if (null)
                out += "null";
            else
                codec.writeResultJson(out, r, row, c);
            out.push_back('}');
        } else if (null) {
            out += "null";
        } else {
            codec.writeResultJson(out, r, row, c);
        }
    }
    out.push_back('}');
}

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
    std::string out = "{\"items\":" + encodeRecords(p.items) + ",\"metadata\":{\"page\":";
    json::writeInt(out, p.page);
    out += ",\"per\":";
    json::writeInt(out, p.per);
    out += ",\"total\":";
    json::writeInt(out, p.total);
    out += "}}";
    return out;
}

}  // namespace fw::orm
