// Records read from request bodies: every parent member must be an object (a required parent's "id" an
// integer), a required field must carry a value, other fields and an optional parent's "id" may be null or
// absent, members for relations that are never stored and members that name no property are ignored.

#include "Framework/Core/JsonParse.hpp"
#include "Framework/Orm/Codec.hpp"
#include "Framework/Orm/JsonIn.hpp"

#include <boost/json.hpp>

namespace fw::orm {

Record decodeRecord(const TableDef& def, std::string_view body) {
    boost::system::error_code ec;
    boost::json::value doc = json::parseExact(body, ec);
    if (ec) throw DecodeError("body is not JSON");
    if (!doc.is_object()) throw DecodeError("body is not a JSON object");
    const auto& obj = doc.get_object();
    const Codec& idCodec = codecOf(Type::BigInt);
    Record rec(def);
    for (std::size_t i = 0; i < def.props.size(); ++i) {
        const Property& p = def.props[i];
        const boost::json::value* v = obj.if_contains(p.member);
        switch (p.kind) {
            case Kind::Id:
                if (v && !v->is_null() && !idCodec.readJson(*v, rec.values[i])) throw DecodeError("id is not an integer");
                break;
            case Kind::Field:
                if (!v || v->is_null()) {
                    if (p.flags & Required) throw DecodeError("member " + std::string(p.member) + " is required");
                    break;
                }
                if (!codecOf(p.type).readJson(*v, rec.values[i]))
                    throw DecodeError("member " + std::string(p.member) + " has the wrong kind");
                break;
            case Kind::Parent:
            case Kind::OptionalParent: {
                if (!v || !v->is_object()) throw DecodeError("parent " + std::string(p.member) + " is missing");
                const boost::json::value* pid = v->get_object().if_contains("id");
                if (!pid || pid->is_null()) {
                    if (p.kind == Kind::Parent) throw DecodeError("parent " + std::string(p.member) + " has no id");
                    break;
                }
                if (!idCodec.readJson(*pid, rec.values[i]))
                    throw DecodeError("parent " + std::string(p.member) + " id is not an integer");
                break;
            }
            default: break;  // relations that are never stored
        }
    }
    return rec;
}

}  // namespace fw::orm
