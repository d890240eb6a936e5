#pragma once
// Points in time as the service keeps them (microseconds, UTC) and their text forms: the internet date-time
// of JSON bodies and answers, and the literal that PostgreSQL reads for a TIMESTAMPTZ parameter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::time {

// Microseconds since 1970-01-01T00:00:00Z.
struct Timestamp {
    std::int64_t micros = 0;
    friend bool operator==(Timestamp, Timestamp) = default;
    static Timestamp now();
};

// RFC 3339 date-time ("2024-05-01T10:00:00Z"; fractions and numeric offsets allowed, "T" and "Z" in either
// case). A leap second (":60") counts as the last second of its minute. An instant that an offset moves out
// of the years 0000 to 9999 in UTC is refused, as formatTimestamp could not write it.
std::optional<Timestamp> parseTimestamp(std::string_view s);

// "YYYY-MM-DDTHH:MM:SSZ": UTC, whole seconds (fractions are cut, not rounded), years clamped to 0000..9999.
std::string formatTimestamp(Timestamp t);
inline constexpr std::size_t kTimestampTextSize = 20;
// The same 20 characters written at `out`, for writers that append into a buffer of their own.
void writeTimestamp(char* out, Timestamp t);

// "YYYY-MM-DD HH:MM:SS.ffffff+00": every microsecond kept, for statement parameters.
std::string formatTimestampSql(Timestamp t);

}  // namespace fw::time
