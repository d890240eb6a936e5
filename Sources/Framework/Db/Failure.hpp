#pragma once
// What a failure of the database says: the failure itself, its cause as it may be logged, and the report of
// a loop's failures to the log, at most once a second for each cause.

#include "Framework/Core/Log.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_result;

namespace fw::pg {

// A failure of the database: the connection (sqlstate empty) or the server's refusal of a statement. The
// text is the cause as it may be logged: libpq's message, or the SQLSTATE with the server's primary message
// where that names objects only. Server messages that may quote a bound value (data exceptions, for
// instance) and every DETAIL line are left out.
struct Error : std::runtime_error {
    std::string sqlstate;  // five-character SQLSTATE; empty for failures of the connection itself
    explicit Error(const std::string& what, std::string state = {}) : std::runtime_error(what), sqlstate(std::move(state)) {}

    // The database could not be reached: no connection within the wait, a connection refused or failed
    // while it was set up, or one lost during the request (all of which libpq reports without a SQLSTATE),
    // and the server's own connection errors (class 08) or its notices that it is shutting down, has
    // crashed or is still starting (57P01 to 57P03), after which the connection ends.
    bool connectionFailure() const noexcept;
    // The statement was ended for taking too long, by the service's limit or by one that the role or the
    // database sets: a statement or lock time-out, or a cancel (57014, 55P03). It committed nothing.
    bool timedOut() const noexcept;
};

// Whether a message of the server says that it ends the session: a FATAL or PANIC one, or a notice that the
// server is shutting down or has crashed. What the session did not answer before it never runs.
bool endsTheSession(const pg_result* r);

// libpq's messages span lines ("...failed: Connection refused\n\tIs the server running..."); a log line
// does not. Blanks and line breaks become one blank, and a line that starts with a capital after a line
// that ends without punctuation is set off as a sentence ("...refused. Is the server running...").
std::string oneLine(std::string_view text);

// The cause of a failed statement as it may be logged. DETAIL lines ("Key (name)=(...) already exists.")
// are never part of it.
std::string statementCause(const pg_result* r);

// A wait as the log tells it: "10 s", "0.3 s".
std::string secondsText(std::chrono::milliseconds d);

// The failures of one loop's database work as the log gets them: a cause not seen in the last second at
// once, the same cause again at most once a second with the count of its repeats, so that an outage does
// not flood the log. Time is given by the caller, which calls tick() about once a second while causes are
// remembered.
class FailureReports {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::seconds(1);
    static constexpr std::size_t kMaxCauses = 32;  // beyond so many kinds at once, each is logged as it comes

    void report(const std::string& cause, const log::Logger& logger, Clock::time_point now);
    // Writes the counts that are due and forgets the causes that stayed quiet for a second; false when no
    // cause is remembered any more.
    bool tick(Clock::time_point now);
    // Writes every count not yet written (they would be lost with the process) and forgets every cause.
    void flush(Clock::time_point now);
    bool empty() const { return reports_.empty(); }

private:
    struct Report {
        std::string cause;
        const log::Logger* logger;
        Clock::time_point logged;   // when the cause was last written
        std::uint64_t unlogged;     // occurrences since then
    };
    static void emit(Report& r, Clock::time_point now);

    std::vector<Report> reports_;
};

}  // namespace fw::pg
