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
#include "Framework/Orm/Model.hpp"
#include "Fuzz/FuzzCheck.hpp"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <openssl/evp.h>

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

namespace bj = boost::json;

// The body as the reference sees it: the shape that Boost.JSON's own grammar gives it, with every number
// kept as its source text for the rules below to read. Of repeated keys the last one counts, as in the
// objects Boost.JSON builds.
struct Node {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool truth = false;
    std::string text;               // a number's source text, a string's value
    std::vector<std::string> keys;  // an object's keys (empty in an array), one per item
    std::vector<Node> items;        // an object's member values, an array's elements

    static Node of(Kind k) {
        Node n;
        n.kind = k;
        return n;
    }
    const Node* find(std::string_view key) const {
        for (std::size_t i = keys.size(); i-- > 0;)
            if (keys[i] == key) return &items[i];
        return nullptr;
    }
};

struct TextHandler {
    static constexpr std::size_t max_object_size = bj::object::max_size();
    static constexpr std::size_t max_array_size = bj::array::max_size();
    static constexpr std::size_t max_key_size = bj::string::max_size();
    static constexpr std::size_t max_string_size = bj::string::max_size();
    using ec = boost::system::error_code;

    struct Open {
        std::string key;  // its own key in the container around it
        Node node;
    };
    std::vector<Open> open;
    std::string key, part;
    Node root;

    bool put(Node n) {
        if (open.empty()) root = std::move(n);
        else {
            open.back().node.keys.push_back(std::move(key));
            open.back().node.items.push_back(std::move(n));
        }
        key.clear();
        return true;
    }
    bool begin(Node::Kind k) {
        open.push_back({std::move(key), Node::of(k)});
        key.clear();
        return true;
    }
    bool end() {
        Open o = std::move(open.back());
        open.pop_back();
        key = std::move(o.key);
        return put(std::move(o.node));
    }
    Node take(Node::Kind k, bj::string_view s) {
        part.append(s.data(), s.size());
        Node n = Node::of(k);
        n.text = std::move(part);
        part.clear();
        return n;
    }
    bool on_document_begin(ec&) { return true; }
    bool on_document_end(ec&) { return true; }
    bool on_object_begin(ec&) { return begin(Node::Object); }
    bool on_object_end(std::size_t, ec&) { return end(); }
    bool on_array_begin(ec&) { return begin(Node::Array); }
    bool on_array_end(std::size_t, ec&) { return end(); }
    bool on_key_part(bj::string_view s, std::size_t, ec&) { return part.append(s.data(), s.size()), true; }
    bool on_key(bj::string_view s, std::size_t, ec&) {
        key = take(Node::String, s).text;
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, ec&) { return part.append(s.data(), s.size()), true; }
    bool on_string(bj::string_view s, std::size_t, ec&) { return put(take(Node::String, s)); }
    bool on_number_part(bj::string_view s, ec&) { return part.append(s.data(), s.size()), true; }
    bool on_int64(std::int64_t, bj::string_view s, ec&) { return put(take(Node::Number, s)); }
    bool on_uint64(std::uint64_t, bj::string_view s, ec&) { return put(take(Node::Number, s)); }
    bool on_double(double, bj::string_view s, ec&) { return put(take(Node::Number, s)); }
    bool on_bool(bool b, ec&) {
        Node n = Node::of(Node::Bool);
        n.truth = b;
        return put(std::move(n));
    }
    bool on_null(ec&) { return put(Node::of(Node::Null)); }
    bool on_comment_part(bj::string_view, ec&) { return true; }
    bool on_comment(bj::string_view, ec&) { return true; }
};

std::optional<Node> readBody(std::string_view body) {
    bj::basic_parser<TextHandler> p(bj::parse_options{});
    boost::system::error_code ec;
    const std::size_t n = p.write_some(false, body.data(), body.size(), ec);
    if (ec || n < body.size()) return std::nullopt;
    return std::move(p.handler().root);
}

// The integer a number's text is, when it is exactly one of the signed 64-bit range (and, unless written
// plainly, one that a double holds). The text is written as 0.d1d2...dk x 10^point with d1 and dk not zero: it is an integer when
// every significant digit stands before the point, and a 64-bit one only when the point is at most 19 places
// on.
std::optional<std::int64_t> integer(std::string_view text) {
    const bool negative = text[0] == '-';
    std::string digits;  // integer part, then fraction
    std::int64_t point = 0;  // digits before the decimal point
    std::size_t i = negative ? 1 : 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) digits.push_back(text[i]);
    point = static_cast<std::int64_t>(digits.size());
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) digits.push_back(text[i]);
    if (i < text.size()) {  // the exponent: only its size matters once it is beyond any integer in range
        std::string_view e = text.substr(i + 1);
        const bool down = !e.empty() && e[0] == '-';
        if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
        while (e.size() > 1 && e[0] == '0') e.remove_prefix(1);
        std::int64_t shift = 1'000'000'000'000'000;
        if (e.size() < 16) std::from_chars(e.data(), e.data() + e.size(), shift);
        point += down ? -shift : shift;
    }
    const std::size_t firstDigit = digits.find_first_not_of('0');
    if (firstDigit == std::string::npos) return 0;  // a zero, whatever its sign
    point -= static_cast<std::int64_t>(firstDigit);
    digits = digits.substr(firstDigit, digits.find_last_not_of('0') + 1 - firstDigit);
    if (point < static_cast<std::int64_t>(digits.size()) || point > 19) return std::nullopt;
    __int128 n = 0;
    for (std::int64_t k = 0; k < point; ++k) n = n * 10 + (k < static_cast<std::int64_t>(digits.size()) ? digits[k] - '0' : 0);
    if (negative) n = -n;
    if (n < INT64_MIN || n > INT64_MAX) return std::nullopt;
    // Written with a fraction or an exponent, it must also be a double's value: a client that reads the
    // text as a double reads this very integer.
    const bool plain = text.find_first_of(".eE") == std::string_view::npos;
    if (!plain && static_cast<__int128>(static_cast<double>(n)) != n) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

// The double nearest to a number's text; beyond the doubles, the value Boost.JSON's own reading gives.
double nearest(std::string_view text) {
    double d = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (err != std::errc()) return bj::parse(bj::string_view(text.data(), text.size())).to_number<double>();
    // A plain integer is read as an integer first: "-0" is the integer 0.
    if (d == 0 && text.find_first_of(".eE") == std::string_view::npos) return 0.0;
    return d;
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
std::optional<Value> valueOf(const Node& v, Type t) {
    if (v.kind == Node::Null) return Value{};
    switch (t) {
        case Type::BigInt:
            if (v.kind != Node::Number) return std::nullopt;
            if (auto i = integer(v.text)) return Value{*i};
            return std::nullopt;
        case Type::Bool:
            if (v.kind == Node::Bool) return Value{v.truth};
            return std::nullopt;
        case Type::Text:
            if (v.kind == Node::String) return Value{v.text};
            return std::nullopt;
        case Type::Bytea:
            if (v.kind != Node::String) return std::nullopt;
            if (auto bytes = unbase64(v.text)) return Value{*bytes};
            return std::nullopt;
        case Type::Timestamp:
            if (v.kind != Node::String) return std::nullopt;
            if (auto ts = parseTimestamp(v.text)) return Value{*ts};
            return std::nullopt;
        case Type::Float:
        case Type::Double:
        case Type::Float32: {
            if (v.kind != Node::Number) return std::nullopt;
            const double d = nearest(v.text);
            if (!std::isfinite(d)) return std::nullopt;
            if (t != Type::Float32) return Value{d};
            // Up to half a step above the largest float rounds to it (that float is written as 3.4028235e38).
            if (!(std::fabs(d) < 0x1.ffffffp127)) return std::nullopt;
            return Value{static_cast<double>(static_cast<float>(d))};
        }
    }
    return std::nullopt;
}

// The record the body describes by the input rules, or none when it describes none. The rules, and the
// reading of every number from its text, are this file's own.
std::optional<Record> expectedRecord(const TableDef& def, std::string_view body) {
    const auto doc = readBody(body);
    if (!doc || doc->kind != Node::Object) return std::nullopt;
    Record rec(def);
    for (std::size_t i = 0; i < def.props.size(); ++i) {
        const Property& p = def.props[i];
        const Node* v = doc->find(p.member);
        if (p.kind == Kind::Id || p.kind == Kind::Field) {
            if (!v || v->kind == Node::Null) {
                if (p.flags & Required) return std::nullopt;
                continue;
            }
            auto value = valueOf(*v, p.kind == Kind::Id ? Type::BigInt : p.type);
            if (!value) return std::nullopt;
            rec.values[i] = std::move(*value);
        } else if (p.isParent()) {
            // A parent member must be an object; its id is required for a required parent.
            if (!v || v->kind != Node::Object) return std::nullopt;
            const Node* pid = v->find("id");
            if (!pid || pid->kind == Node::Null) {
                if (p.kind == Kind::Parent) return std::nullopt;
                continue;
            }
            auto id = valueOf(*pid, Type::BigInt);
            if (!id) return std::nullopt;
            rec.values[i] = std::move(*id);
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
