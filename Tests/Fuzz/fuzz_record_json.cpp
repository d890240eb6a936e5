// Record JSON in and out. A body decodes exactly when every member the table reads has the kind its column
// takes; the record holds what the body said; what is written decodes back to the same record and is
// written again byte for byte the same.
//
// The tables: one of the fuzz target's own with every value type and every relation kind, and the real
// tables with the most parents or with the rarer value types. A new table of that kind joins kTables.

#include "App/Models/AuthTables/mdlUser.hpp"
#include "App/Models/CustomerTables/mdlEquipment.hpp"
#include "App/Models/TemplateTables/mdlTemplate.hpp"
#include "App/Models/Token/Token.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItem.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItem.hpp"
#include "App/Models/WorkOrderTables/Notes/mdlNote.hpp"
#include "App/Models/WorkOrderTables/Samples/mdlOilSample.hpp"
#include "App/Models/WorkOrderTables/Signatures/mdlSignature.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"
#include "Framework/Core/JsonParse.hpp"
#include "Framework/Orm/Record.hpp"
#include "Fuzz/FuzzCheck.hpp"

#include <boost/json.hpp>
#include <openssl/evp.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

using namespace fw::orm;

namespace {

struct tEvery : Model<tEvery> {
    static const TableDef& def() {
        static const TableDef d{
            "tEvery", "tEvery",
            std::vector<Property>{id(), bigint("count"), boolean("flag"), text("label"), timestamp("at"),
                                  field("ratio", "ratio", Type::Float), field("score", "score", Type::Float32),
                                  field("exact", "exact", Type::Double), field("blob", "blob", Type::Bytea),
                                  text("code", "code", Required), text("secret", "secret", Hidden | KeepOnUpdate),
                                  parent("owner", "ownerId", &tEvery::def).notLoaded(),
                                  optionalParent("buddy", "buddyId", &tEvery::def).notLoaded(),
                                  children("kids", &tEvery::def, "ownerId").notLoaded(),
                                  optionalChild("heir", &tEvery::def, "buddyId").notLoaded()} +
                common()};
        return d;
    }
};

const TableRef kTables[] = {
    &tEvery::def,
    &mdlWorkOrder::def,       // nine parents
    &mdlTemplate::def,        // six
    &mdlInspectionItem::def,  // five
    &mdlNote::def,
    &mdlEquipment::def,
    &mdlUser::def,            // a hidden password
    &mdlSignature::def,       // required BYTEA
    &mdlOilSample::def,       // FLOAT
    &mdlInspectionItemSpecItem::def,  // 32-bit float
    &Token::def,              // required members
};

// The decoder reads every fractional number as the nearest double to its text, so a double written in an
// answer comes back as the same double.
constexpr bool kDoublesComeBackExactly = true;

std::optional<std::int64_t> integer(const boost::json::value& v) {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64())
        return v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX) ? std::optional<std::int64_t>(v.get_uint64())
                                                                        : std::nullopt;
    if (v.is_double()) {
        const double d = v.get_double();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -0x1p63 && d < 0x1p63) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> unbase64(std::string_view text) {
    if (!fuzzref::isStrictBase64(text)) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    std::size_t fill = 0;
    while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
    out.resize(static_cast<std::size_t>(n) - fill);
    return out;
}

// The value a member gives a column of the type, or none when the member has another kind.
std::optional<Value> valueOf(const boost::json::value& v, Type t) {
    if (v.is_null()) return Value{};
    switch (t) {
        case Type::BigInt:
            if (auto i = integer(v)) return Value{*i};
            return std::nullopt;
        case Type::Bool:
            if (v.is_bool()) return Value{v.get_bool()};
            return std::nullopt;
        case Type::Text:
            if (v.is_string()) return Value{std::string(v.get_string())};
            return std::nullopt;
        case Type::Bytea:
            if (!v.is_string()) return std::nullopt;
            if (auto bytes = unbase64(v.get_string())) return Value{*bytes};
            return std::nullopt;
        case Type::Timestamp:
            if (!v.is_string()) return std::nullopt;
            if (auto ts = parseTimestamp(v.get_string())) return Value{*ts};
            return std::nullopt;
        case Type::Float:
        case Type::Double:
        case Type::Float32: {
            if (!v.is_number()) return std::nullopt;
            const double d = v.to_number<double>();
            if (!std::isfinite(d)) return std::nullopt;
            if (t != Type::Float32) return Value{d};
            // Up to half a step above the largest float rounds to it (that float is written as 3.4028235e38).
            if (!(std::fabs(d) < 0x1.ffffffp127)) return std::nullopt;
            return Value{static_cast<double>(static_cast<float>(d))};
        }
    }
    return std::nullopt;
}

// The record the body describes by the input rules, or none when it describes none. The document is read as
// the service reads bodies (numbers to their nearest double); the rules applied to it are this file's own.
std::optional<Record> expectedRecord(const TableDef& def, std::string_view body) {
    boost::system::error_code ec;
    const boost::json::value doc = fw::json::parseExact(body, ec);
    if (ec || !doc.is_object()) return std::nullopt;
    const auto& obj = doc.get_object();
    Record rec(def);
    for (std::size_t i = 0; i < def.props.size(); ++i) {
        const Property& p = def.props[i];
        const boost::json::value* v = obj.if_contains(p.member);
        if (p.kind == Kind::Id || p.kind == Kind::Field) {
            if (!v || v->is_null()) {
                if (p.flags & Required) return std::nullopt;
                continue;
            }
            auto value = valueOf(*v, p.kind == Kind::Id ? Type::BigInt : p.type);
            if (!value) return std::nullopt;
            rec.values[i] = std::move(*value);
        } else if (p.isParent()) {
            // A parent member must be an object; its id is required for a required parent.
            if (!v || !v->is_object()) return std::nullopt;
            const boost::json::value* pid = v->get_object().if_contains("id");
            if (!pid || pid->is_null()) {
                if (p.kind == Kind::Parent) return std::nullopt;
                continue;
            }
            auto id = integer(*pid);
            if (!id) return std::nullopt;
            rec.values[i] = *id;
        }
    }
    return rec;
}

std::optional<Record> decoded(const TableDef& def, std::string_view body) {
    try {
        return decodeRecord(def, body);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

bool sameAfterWriting(const Value& a, const Value& b, Type t) {
    if (auto ta = std::get_if<Timestamp>(&a)) {
        auto tb = std::get_if<Timestamp>(&b);
        // Written in whole seconds.
        return tb && tb->micros == ta->micros - ((ta->micros % 1000000) + 1000000) % 1000000;
    }
    if (t == Type::Double || t == Type::Float) {
        auto da = std::get_if<double>(&a);
        auto db = std::get_if<double>(&b);
        if (!da || !db) return a == b;
        if (kDoublesComeBackExactly) return *da == *db;
        return *da == *db || std::nextafter(*da, *db) == *db;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const TableDef& def = kTables[data[0] % std::size(kTables)]();
    const std::string_view body = fuzzref::text(data + 1, size - 1);

    const auto got = decoded(def, body);
    const auto want = expectedRecord(def, body);
    FUZZ_CHECK(got.has_value() == want.has_value(), "decodes where the input rules refuse, or the reverse");
    if (!got) return 0;
    for (std::size_t i = 0; i < def.props.size(); ++i)
        FUZZ_CHECK(got->values[i] == want->values[i], "a member decodes to another value");

    // Written, it reads back as itself (timestamps in whole seconds, hidden members left out) and is written
    // again the same.
    const std::string written = encodeRecord(*got);
    boost::system::error_code ec;
    FUZZ_CHECK(boost::json::parse(written, ec).is_object() && !ec, "writes something that is no JSON object");
    const auto again = decoded(def, written);
    FUZZ_CHECK(again.has_value(), "what is written does not decode");
    bool doublesExact = true;
    for (std::size_t i = 0; i < def.props.size(); ++i) {
        const Property& p = def.props[i];
        if (!p.hasColumn()) continue;
        if (p.flags & Hidden) {
            FUZZ_CHECK(isNull(again->values[i]), "a hidden member is written");
            continue;
        }
        FUZZ_CHECK(sameAfterWriting(got->values[i], again->values[i], p.type), "a value changes on its way out and in");
        // Compared bit for bit: "-0" is read back as the integer 0, so a negative zero comes back positive.
        auto da = std::get_if<double>(&got->values[i]);
        auto db = std::get_if<double>(&again->values[i]);
        if (da && db) doublesExact = doublesExact && std::memcmp(da, db, sizeof *da) == 0;
    }
    if (doublesExact) FUZZ_CHECK(encodeRecord(*again) == written, "written twice, it is written otherwise");
    return 0;
}
