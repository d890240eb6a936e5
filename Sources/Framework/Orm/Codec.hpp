#pragma once
// One codec per column value type: its SQL type name, how a value is bound as a statement parameter, how it
// is read from a binary result, how it is written to JSON and how it is read from a JSON body. Every path of
// the layer goes through these: DDL columns, statement parameters, decoded rows, JSON answers written from
// records or straight from the database's answer, and decoded bodies. The rules of the less common types
// live here once each: a 32-bit float is rounded when read from JSON, refused beyond its range and written
// with float precision; bytes travel as strict standard base64; a number JSON cannot carry is an
// EncodeFailure.

#include "Framework/Orm/Schema.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace boost::json {
class value;
}
namespace fw::pg {
class Result;
}

namespace fw::orm {

struct Codec {
    Type type;
    std::string_view sqlType;  // "BIGINT", "DOUBLE PRECISION", ...
    std::size_t kind;          // the Value alternative that holds this type's values

    // The text in which a (non-NULL) value is sent as a statement parameter. Throws SaveError for a value
    // the column cannot hold (a NUL in text).
    std::string (*param)(const Value& v);
    // The value of a non-NULL column of a binary result.
    Value (*read)(const pg::Result& r, int row, int col);
    // Writes a non-null value as JSON; throws EncodeFailure for a value JSON cannot carry or of another kind.
    void (*writeJson)(std::string& out, const Value& v);
    // Writes a non-NULL column of a binary result as JSON, exactly as writeJson writes the value read from it.
    void (*writeResultJson)(std::string& out, const pg::Result& r, int row, int col);
    // Reads a non-null JSON value into `out`; false when it is not a value of this type.
    bool (*readJson)(const boost::json::value& j, Value& out);

    bool holds(const Value& v) const { return v.index() == kind; }
};

const Codec& codecOf(Type t);

// A statement parameter (nullopt: NULL) for a column of type `t`. A value of another kind than the type's (a
// seed's integer for a FLOAT column, say) is sent in the text form of its own kind, which PostgreSQL converts.
std::optional<std::string> bindParam(const Value& v, Type t);
// A statement parameter in the text form of the value's own kind, for statements without declared columns.
std::optional<std::string> bindParam(const Value& v);

}  // namespace fw::orm
