// Timestamps: parsing against the RFC 3339 date-time grammar with the calendar arithmetic of <chrono>, and
// formatting against <chrono>'s civil dates, with the round trip between the two.

#include "Framework/Core/Time.hpp"
#include "Fuzz/FuzzCheck.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace {

using namespace std::chrono;

// Four-digit years: 0000-01-01T00:00:00Z up to 9999-12-31T23:59:59.999999Z.
const std::int64_t kFirstWritable = duration_cast<microseconds>(sys_days{year{0} / 1 / 1}.time_since_epoch()).count();
const std::int64_t kLastWritable =
    duration_cast<microseconds>((sys_days{year{10000} / 1 / 1}).time_since_epoch()).count() - 1;

// Reads exactly n ASCII digits at pos, taking no sign or space. It returns false when they would
// run past the end or another character turns up; out may then hold a partial number, so callers
// use it only after true.
bool digitsAt(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// YYYY-MM-DD("T"|"t")HH:MM:SS["." 1*DIGIT]("Z"|"z"|("+"|"-")HH:MM), with real calendar dates, hours up to
// 23, minutes up to 59, seconds up to 60 (a leap second counts as the 59th); fractions beyond microseconds
// are cut off.
std::optional<std::int64_t> reference(std::string_view s) {
    int y, mo, d, h, mi, se;
    // Twenty characters is the shortest form, with "Z" right after the seconds. Testing that first
    // keeps the fixed positions here, and s[19] below, inside the text.
    if (s.size() < 20 || !digitsAt(s, 0, 4, y) || s[4] != '-' || !digitsAt(s, 5, 2, mo) || s[7] != '-' ||
        !digitsAt(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digitsAt(s, 11, 2, h) || s[13] != ':' ||
        !digitsAt(s, 14, 2, mi) || s[16] != ':' || !digitsAt(s, 17, 2, se))
        return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // date.ok() refuses days the calendar lacks, such as 2023-02-29, before the date is converted
    // to sys_days.
    if (!date.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
    std::size_t pos = 19;
    std::int64_t micros = 0;
    if (s[pos] == '.') {
        const std::size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) return std::nullopt;
        // Padding on the right turns the digits into microseconds: "5" becomes "500000", and
        // "1234567" is cut to "123456". The cut also keeps a long fraction from overflowing stoll.
        std::string frac(s.substr(start, std::min<std::size_t>(pos - start, 6)));
        frac.resize(6, '0');
        micros = std::stoll(frac);
    }
    // A fraction may run to the end of the text, leaving no zone to read.
    if (pos >= s.size()) return std::nullopt;
    minutes offset{0};
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        // The order matters: s[pos + 3] is read only after its bound is tested, and oh and om are
        // compared only once both have been filled.
        if (!digitsAt(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digitsAt(s, pos + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        // The sign covers hours and minutes together, so "-05:30" is -330 minutes.
        offset = (s[pos] == '-' ? -1 : 1) * (hours{oh} + minutes{om});
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // The offset is subtracted to reach UTC: 12:00:00+02:00 is 10:00:00Z. This can move the
    // instant out of the writable years, as 0000-01-01T00:00:00+01:00 does, so the range is tested
    // on the result and not on the written year.
    const auto t = sys_days{date} + hours{h} + minutes{mi} + seconds{se == 60 ? 59 : se} - offset;
    const std::int64_t instant = duration_cast<microseconds>(t.time_since_epoch()).count() + micros;
    // Only instants that can be written back are taken.
    if (instant < kFirstWritable || instant > kLastWritable) return std::nullopt;
    return instant;
}

// Uses floor and not a truncating cast, so instants before 1970 fall in the right day and second:
// -1 gives 1969-12-31T23:59:59Z.
std::string referenceFormat(std::int64_t micros) {
    const sys_time<microseconds> t{microseconds{micros}};
    const auto dayStart = floor<days>(t);
    const year_month_day date{dayStart};
    const hh_mm_ss<seconds> time{floor<seconds>(t - dayStart)};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return buf;
}

// Rounds down to a whole second for negative instants too. For -1 the remainder is brought to
// 999999, which gives -1000000; 1500000 gives 1000000.
std::int64_t wholeSeconds(std::int64_t micros) { return micros - ((micros % 1000000) + 1000000) % 1000000; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input as text.
    const std::string_view text = fuzzref::text(data, size);
    const auto parsed = fw::time::parseTimestamp(text);
    const auto expected = reference(text);
    FUZZ_CHECK(parsed.has_value() == expected.has_value(), "accepts other than the grammar");
    if (parsed) {
        FUZZ_CHECK(parsed->micros == *expected, "parses to another instant");
        const auto again = fw::time::parseTimestamp(fw::time::formatTimestamp(*parsed));
        FUZZ_CHECK(again && again->micros == wholeSeconds(parsed->micros), "the round trip moves the instant");
    }

    // The input as an instant, also outside the four-digit years, where the writer clamps the year.
    FuzzedDataProvider in(data, size);
    // The range reaches one day, 86400000000 microseconds, beyond each end, so that both sides of
    // each limit are tried.
    const auto micros = in.ConsumeIntegralInRange<std::int64_t>(kFirstWritable - 86400000000LL, kLastWritable + 86400000000LL);
    const std::string written = fw::time::formatTimestamp(fw::time::Timestamp{micros});
    // The length must hold for clamped instants as well. The text is compared only inside the
    // range, since referenceFormat does not clamp and would write year 10000 with five digits.
    FUZZ_CHECK(written.size() == 20, "not a date-time of whole seconds");
    if (micros >= kFirstWritable && micros <= kLastWritable)
        FUZZ_CHECK(written == referenceFormat(micros), "writes another date-time");
    return 0;
}
