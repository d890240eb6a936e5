#include "Framework/Orm/Codec.hpp"

#include "Framework/Core/Json.hpp"
#include "Framework/Core/JsonParse.hpp"
#include "Framework/Core/Text.hpp"
#include "Framework/Core/Time.hpp"
#include "Framework/Db/Pg.hpp"
#include "Framework/Orm/Errors.hpp"

#include <boost/json.hpp>

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <variant>

namespace fw::orm {

namespace {

// Each type states its stored Value alternative, the view in which it is written (so that a column of a
// result is written without first being copied into a Value), and its five conversions. make() below turns
// one into a Codec; writeResultJson is derived there from fromResult and writeJson, so the two JSON paths
// cannot disagree.

std::string doubleText(double d) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// A finite JSON number as a double.
bool jsonDouble(const boost::json::value& j, double& out) {
    auto d = json::numberAsDouble(j);
    if (!d || !std::isfinite(*d)) return false;
    out = *d;
    return true;
}

// An integer member of the range [Min, Max]: a number whose text is exactly such an integer, however it is
// written ("7", "7.0", "0.7e1"); the body's parser has decided which numbers those are.
template <std::int64_t Min, std::int64_t Max>
bool jsonInt(const boost::json::value& j, std::int64_t& out) {
    auto i = json::integerIn(j, Min, Max);
    if (!i) return false;
    out = *i;
    return true;
}

struct BigIntCodec {
    using Stored = std::int64_t;
    using View = std::int64_t;
    static constexpr Type type = Type::BigInt;
    static constexpr std::string_view sql = "BIGINT";
    static std::string param(View v) { return std::to_string(v); }
    static View fromResult(const pg::Result& r, int row, int col) { return r.int64(row, col); }
    static void writeJson(std::string& out, View v) { json::writeInt(out, v); }
    static bool readJson(const boost::json::value& j, Stored& out) { return jsonInt<INT64_MIN, INT64_MAX>(j, out); }
};

struct BoolCodec {
    using Stored = bool;
    using View = bool;
    static constexpr Type type = Type::Bool;
    static constexpr std::string_view sql = "BOOL";
    static std::string param(View v) { return v ? "t" : "f"; }
    static View fromResult(const pg::Result& r, int row, int col) { return r.boolean(row, col); }
    static void writeJson(std::string& out, View v) { json::writeBool(out, v); }
    static bool readJson(const boost::json::value& j, Stored& out) {
        if (!j.is_bool()) return false;
        out = j.get_bool();
        return true;
    }
};

struct TextCodec {
    using Stored = std::string;
    using View = std::string_view;
    static constexpr Type type = Type::Text;
    static constexpr std::string_view sql = "TEXT";
    static std::string param(View v) {
        // Text parameters travel as C strings: a NUL would silently cut the value short, and PostgreSQL
        // cannot store one in text anyway.
        if (v.find('\0') != View::npos) throw SaveError("text contains a NUL character");
        return std::string(v);
    }
    static View fromResult(const pg::Result& r, int row, int col) { return r.bytes(row, col); }
    static void writeJson(std::string& out, View v) { json::writeString(out, v); }
    static bool readJson(const boost::json::value& j, Stored& out) {
        if (!j.is_string()) return false;
        out = std::string(j.get_string());
        return true;
    }
};

struct ByteaCodec {
    using Stored = std::string;
    using View = std::string_view;
    static constexpr Type type = Type::Bytea;
    static constexpr std::string_view sql = "BYTEA";
    static std::string param(View v) {
        static constexpr char hex[] = "0123456789abcdef";
        std::string out = "\\x";
        out.reserve(2 + v.size() * 2);
        for (unsigned char c : v) {
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
        return out;
    }
    static View fromResult(const pg::Result& r, int row, int col) { return r.bytes(row, col); }
    static void writeJson(std::string& out, View v) {
        out.push_back('"');
        text::encodeBase64(out, v);
        out.push_back('"');
    }
    static bool readJson(const boost::json::value& j, Stored& out) {
        return j.is_string() && text::decodeBase64(j.get_string(), out);
    }
};

struct TimestampCodec {
    using Stored = Timestamp;
    using View = Timestamp;
    static constexpr Type type = Type::Timestamp;
    static constexpr std::string_view sql = "TIMESTAMPTZ";
    static std::string param(View v) { return time::formatTimestampSql(v); }
    static View fromResult(const pg::Result& r, int row, int col) { return Timestamp{r.timestampMicros(row, col)}; }
    static void writeJson(std::string& out, View v) {
        char buf[time::kTimestampTextSize + 2];
        buf[0] = '"';
        time::writeTimestamp(buf + 1, v);
        buf[sizeof buf - 1] = '"';
        out.append(buf, sizeof buf);
    }
    static bool readJson(const boost::json::value& j, Stored& out) {
        if (!j.is_string()) return false;
        auto t = time::parseTimestamp(j.get_string());
        if (!t) return false;
        out = *t;
        return true;
    }
};

// A double over "FLOAT" or "DOUBLE PRECISION": the shortest text that reads back as the same double.
template <Type T, const std::string_view& Sql>
struct DoubleCodec {
    using Stored = double;
    using View = double;
    static constexpr Type type = T;
    static constexpr std::string_view sql = Sql;
    static std::string param(View v) { return doubleText(v); }
    static View fromResult(const pg::Result& r, int row, int col) { return r.float8(row, col); }
    static void writeJson(std::string& out, View v) {
        if (!json::writeDouble(out, v)) throw EncodeFailure("number cannot be written");
    }
    static bool readJson(const boost::json::value& j, Stored& out) { return jsonDouble(j, out); }
};
constexpr std::string_view kFloatSql = "FLOAT";
constexpr std::string_view kDoubleSql = "DOUBLE PRECISION";

// A 32-bit float kept in a "FLOAT" column: a body's number is rounded to the nearest float when it is read
// (and refused when it lies beyond the float range), so the column holds a float's exact value, and every
// answer writes it with float precision ("1.1", not "1.100000023841858").
struct Float32Codec {
    using Stored = double;
    using View = double;
    static constexpr Type type = Type::Float32;
    static constexpr std::string_view sql = kFloatSql;
    static std::string param(View v) { return doubleText(v); }
    static View fromResult(const pg::Result& r, int row, int col) { return r.float8(row, col); }
    static void writeJson(std::string& out, View v) {
        if (!json::writeFloat(out, static_cast<float>(v))) throw EncodeFailure("number cannot be written");
    }
    static bool readJson(const boost::json::value& j, Stored& out) {
        // Numbers up to half a step above the largest float round to it; "3.4028235e38", the way that float
        // is written, must read back.
        constexpr double kBeyondFloat = 0x1.ffffffp127;
        if (!jsonDouble(j, out) || !(std::fabs(out) < kBeyondFloat)) return false;
        out = static_cast<double>(static_cast<float>(out));
        return true;
    }
};

// Index of the alternative T of Value.
template <class T, class V = Value>
struct IndexOf;
template <class T, class... Ts>
struct IndexOf<T, std::variant<Ts...>> {
    static constexpr std::size_t value = [] {
        std::size_t i = 0;
        (void)((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
        return i;
    }();
};
template <class T>
constexpr std::size_t kIndexOf = IndexOf<T>::value;

template <class C>
constexpr Codec make() {
    using Stored = typename C::Stored;
    return Codec{
        C::type,
        C::sql,
        kIndexOf<Stored>,
        [](const Value& v) { return C::param(std::get<Stored>(v)); },
        [](const pg::Result& r, int row, int col) -> Value { return Stored(C::fromResult(r, row, col)); },
        [](std::string& out, const Value& v) {
            const Stored* p = std::get_if<Stored>(&v);
            if (!p) throw EncodeFailure("value of the wrong kind");
            C::writeJson(out, *p);
        },
        [](std::string& out, const pg::Result& r, int row, int col) { C::writeJson(out, C::fromResult(r, row, col)); },
        [](const boost::json::value& j, Value& out) {
            Stored s{};
            if (!C::readJson(j, s)) return false;
            out = std::move(s);
            return true;
        },
    };
}

// Indexed by Type; built at compile time, so it is ready before any static initializer could ask.
constexpr std::array<Codec, 8> kCodecs = [] {
    std::array<Codec, 8> table{};
    for (const Codec& c : {make<BigIntCodec>(), make<BoolCodec>(), make<TextCodec>(), make<TimestampCodec>(),
                           make<DoubleCodec<Type::Float, kFloatSql>>(), make<Float32Codec>(),
                           make<DoubleCodec<Type::Double, kDoubleSql>>(), make<ByteaCodec>()})
        table[static_cast<std::size_t>(c.type)] = c;
    return table;
}();

// The codec of a value's own kind (never Bytea: a string is text unless its column says otherwise).
const Codec& codecOfKind(const Value& v) {
    switch (v.index()) {
        case kIndexOf<std::int64_t>: return codecOf(Type::BigInt);
        case kIndexOf<bool>: return codecOf(Type::Bool);
        case kIndexOf<double>: return codecOf(Type::Double);
        case kIndexOf<Timestamp>: return codecOf(Type::Timestamp);
        default: return codecOf(Type::Text);
    }
}

}  // namespace

const Codec& codecOf(Type t) { return kCodecs[static_cast<std::size_t>(t)]; }

std::optional<std::string> bindParam(const Value& v, Type t) {
    if (isNull(v)) return std::nullopt;
    const Codec& c = codecOf(t);
    return c.holds(v) ? c.param(v) : codecOfKind(v).param(v);
}

std::optional<std::string> bindParam(const Value& v) {
    if (isNull(v)) return std::nullopt;
    return codecOfKind(v).param(v);
}

}  // namespace fw::orm
