/*
 * Wraps a libpq result and decodes its binary cells, which arrive in network byte order, into host
 * values. Copies of a Result share one PGresult, cleared when the last copy goes, so a view from
 * bytes() must not outlive them. The value getters do not test for NULL: a caller must ask
 * isNull() first.
 */
#include "Framework/Db/Result.hpp"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <endian.h>

#include <cstdlib>
#include <cstring>

namespace fw::pg {

namespace {
inline std::uint64_t be64(const char* p) {
    // Copied bytewise because a cell's address need not be aligned for a 64-bit load.
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return be64toh(v);
}
inline std::uint32_t be32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}
// 2000-01-01 minus 1970-01-01 in microseconds.
constexpr std::int64_t kPgEpochOffsetMicros = 946684800LL * 1000000LL;
}  // namespace

Result::Result(pg_result* r) : res_(r, [](pg_result* p) { PQclear(p); }) {}
int Result::rows() const { return res_ ? PQntuples(res_.get()) : 0; }
int Result::columns() const { return res_ ? PQnfields(res_.get()) : 0; }
unsigned Result::type(int col) const { return PQftype(res_.get(), col); }
bool Result::isNull(int row, int col) const { return PQgetisnull(res_.get(), row, col) != 0; }
std::string_view Result::bytes(int row, int col) const {
    return {PQgetvalue(res_.get(), row, col), static_cast<std::size_t>(PQgetlength(res_.get(), row, col))};
}
std::int64_t Result::int64(int row, int col) const {
    const char* p = PQgetvalue(res_.get(), row, col);
    // The column's type fixes how many bytes are read. An int2 of FF FE becomes 65534 and, through
    // int16_t, -2. Whatever is neither int2 nor int4 is read as eight bytes.
    switch (type(col)) {
        case kInt2: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return static_cast<std::int16_t>(ntohs(v));
        }
        case kInt4: return static_cast<std::int32_t>(be32(p));
        default: return static_cast<std::int64_t>(be64(p));
    }
}
bool Result::boolean(int row, int col) const { return PQgetvalue(res_.get(), row, col)[0] != 0; }
double Result::float8(int row, int col) const {
    const char* p = PQgetvalue(res_.get(), row, col);
    if (type(col) == kFloat4) {
        std::uint32_t bits = be32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    std::uint64_t bits = be64(p);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
std::int64_t Result::timestampMicros(int row, int col) const {
    return static_cast<std::int64_t>(be64(PQgetvalue(res_.get(), row, col))) + kPgEpochOffsetMicros;
}
std::int64_t Result::affectedRows() const {
    const char* t = PQcmdTuples(res_.get());
    // The count comes as text, empty for a command that has none, which gives 0.
    if (!t || !*t) return 0;
    return std::strtoll(t, nullptr, 10);
}

}  // namespace fw::pg
