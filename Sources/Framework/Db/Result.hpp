#pragma once
// A statement's result as the server sent it, in binary format, and its decoding into the values the
// service reads.

#include <cstdint>
#include <memory>
#include <string_view>

struct pg_result;

namespace fw::pg {

// PostgreSQL type OIDs the service reads.
enum Oid : unsigned {
    kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701,
    kVarchar = 1043, kTimestamp = 1114, kTimestamptz = 1184,
};

class Result {
public:
    Result() = default;
    explicit Result(pg_result* r);
    int rows() const;
    int columns() const;
    unsigned type(int col) const;
    bool isNull(int row, int col) const;
    std::string_view bytes(int row, int col) const;
    std::int64_t int64(int row, int col) const;  // int2, int4 or int8
    bool boolean(int row, int col) const;
    double float8(int row, int col) const;  // float4 or float8
    // Microseconds since the Unix epoch.
    std::int64_t timestampMicros(int row, int col) const;
    std::int64_t affectedRows() const;

private:
    std::shared_ptr<pg_result> res_;
};

}  // namespace fw::pg
