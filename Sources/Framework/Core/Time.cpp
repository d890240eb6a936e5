/*
 * Converts between microseconds since the epoch and calendar text, with its own day arithmetic.
 * Writing splits the count into days and seconds of the day by floor division and turns the day
 * number into a date. Parsing goes the other way: it checks each field by position, computes the
 * seconds, then subtracts the offset. Each thread keeps the last date text it wrote, so that cache
 * needs no lock.
 */
#include "Framework/Core/Time.hpp"

#include <chrono>
#include <climits>
#include <cstring>

namespace fw::time {

Timestamp Timestamp::now() {
    using namespace std::chrono;
    return {duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()};
}

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day comes last. For 1970-01-01 that gives year 1969, era 4, yoe 369, doy 306 and doe 135080;
    // 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far, so that dividing by 365 gives the year of the era.
    // On the era's last day, 146096, this is (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Rounds towards minus infinity, where plain division rounds towards zero: one second before 1970
// is day -1 with 86399 seconds left, so it prints as 23:59:59 of 1969-12-31.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void put2(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// "YYYY-MM-DD?HH:MM:SS" into p (19 characters) for years 0..9999.
void civilText(char* p, std::int64_t secs, char sep) {
    std::int64_t days = floorDiv(secs, 86400);
    std::int64_t rem = secs - days * 86400;
    // Rows written together mostly share their day; the calendar arithmetic runs once per day seen.
    thread_local std::int64_t lastDays = INT64_MIN;
    thread_local char lastDate[10];
    if (days != lastDays) {
        std::int64_t y;
        unsigned m, d;
        civilFromDays(days, y, m, d);
        if (y < 0) y = 0;
        if (y > 9999) y = 9999;
        put2(lastDate, static_cast<unsigned>(y / 100));
        put2(lastDate + 2, static_cast<unsigned>(y % 100));
        lastDate[4] = '-';
        put2(lastDate + 5, m);
        lastDate[7] = '-';
        put2(lastDate + 8, d);
        lastDays = days;
    }
    std::memcpy(p, lastDate, 10);
    p[10] = sep;
    put2(p + 11, static_cast<unsigned>(rem / 3600));
    p[13] = ':';
    put2(p + 14, static_cast<unsigned>(rem / 60 % 60));
    p[16] = ':';
    put2(p + 17, static_cast<unsigned>(rem % 60));
}

}  // namespace

void writeTimestamp(char* out, Timestamp t) {
    civilText(out, floorDiv(t.micros, 1000000), 'T');
    out[19] = 'Z';
}

std::string formatTimestamp(Timestamp t) {
    char buf[kTimestampTextSize];
    writeTimestamp(buf, t);
    return std::string(buf, sizeof buf);
}

std::string formatTimestampSql(Timestamp t) {
    std::int64_t secs = floorDiv(t.micros, 1000000);
    std::int64_t frac = t.micros - secs * 1000000;
    char buf[32];
    civilText(buf, secs, ' ');
    buf[19] = '.';
    // Filled from the last digit back, which keeps leading zeros: 1500 becomes 001500. The floor
    // division above keeps frac within 0 to 999999 for times before 1970 too.
    for (int i = 25; i >= 20; --i) {
        buf[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    std::memcpy(buf + 26, "+00", 3);
    return std::string(buf, 29);
}

std::optional<Timestamp> parseTimestamp(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    auto digits = [&](std::size_t pos, std::size_t n, int& out) {
        if (pos + n > s.size()) return false;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            char c = s[pos + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        return true;
    };
    int Y, M, D, h, mi, se;
    // The length test comes before every direct index, so short input is refused before s[4] is
    // read; digits() checks its own bounds.
    if (!digits(0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, M) || s[7] != '-' || !digits(8, 2, D) ||
        (s[10] != 'T' && s[10] != 't') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' ||
        !digits(17, 2, se))
        return std::nullopt;
    if (M < 1 || M > 12 || D < 1 || h > 23 || mi > 59 || se > 60) return std::nullopt;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
    if (D > mdays[M - 1] + (M == 2 && leap ? 1 : 0)) return std::nullopt;
    std::size_t pos = 19;
    std::int64_t micros = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        std::int64_t scale = 100000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // The first digit counts 100000 microseconds, so .5 gives 500000. From the seventh
            // digit on scale is 0, and further digits are accepted but cut.
            micros += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    int offsetMin = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        offsetMin = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    if (se == 60) se = 59;  // a leap second maps onto the last second of the minute
    // Local time minus its offset is UTC: 10:00:00+02:00 gives 36000 - 7200 = 28800, which is
    // 08:00:00Z.
    std::int64_t secs = daysFromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D)) * 86400 + h * 3600 + mi * 60 +
                        se - offsetMin * 60;
    // An offset can carry the instant out of the four-digit years, where it could not be written back as it
    // was given.
    static const std::int64_t first = daysFromCivil(0, 1, 1) * 86400, end = daysFromCivil(10000, 1, 1) * 86400;
    if (secs < first || secs >= end) return std::nullopt;
    return Timestamp{secs * 1000000 + micros};
}

}  // namespace fw::time
