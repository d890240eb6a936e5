#include "Framework/Db/Failure.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>

namespace fw::pg {

bool Error::connectionFailure() const noexcept {
    if (sqlstate.empty()) return true;
    std::string_view s(sqlstate);
    return s.substr(0, 2) == "08" || s == "57P01" || s == "57P02" || s == "57P03";
}

bool Error::timedOut() const noexcept { return sqlstate == "57014" || sqlstate == "55P03"; }

bool endsTheSession(const pg_result* r) {
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    std::string_view sev(severity ? severity : ""), st(state ? state : "");
    return sev == "FATAL" || sev == "PANIC" || st == "57P01" || st == "57P02" || st == "57P03";
}

std::string oneLine(std::string_view text) {
    std::string out;
    bool blank = false, lineBreak = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            blank = true;
            lineBreak = lineBreak || c == '\n' || c == '\r';
            continue;
        }
        if (blank && !out.empty()) {
            // A line that starts a new sentence ("Connection refused\n\tIs the server running ...") keeps it
            // apart; a line that goes on with the last one's sentence is only wrapped.
            const bool ended = std::string_view(".:;,?!").find(out.back()) != std::string_view::npos;
            if (lineBreak && !ended && c >= 'A' && c <= 'Z') out.push_back('.');
            out.push_back(' ');
        }
        blank = lineBreak = false;
        out.push_back(c);
    }
    return out;
}

namespace {
// SQLSTATE classes whose primary messages name objects (tables, columns, constraints, databases) and never
// quote a value: connection, unsupported feature, integrity constraint, transaction state, authorisation,
// catalog and schema names, rollback, syntax and access, resources, limits, object state, operator
// intervention, system and internal errors. Data exceptions (class 22) and the rest may quote what was bound.
bool primaryNamesOnlyObjects(std::string_view state) {
    static constexpr std::string_view kClasses[] = {"08", "0A", "23", "25", "28", "3D", "3F", "40",
                                                    "42", "53", "54", "55", "57", "58", "XX"};
    return state.size() == 5 &&
           std::find(std::begin(kClasses), std::end(kClasses), state.substr(0, 2)) != std::end(kClasses);
}
}  // namespace

std::string statementCause(const pg_result* r) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    // Without a SQLSTATE the failure is libpq's own (the connection broke mid-answer).
    if (!state || !*state) return oneLine(primary ? primary : PQresultErrorMessage(r));
    std::string cause = "server error " + std::string(state);
    if (primary && primaryNamesOnlyObjects(state))
        cause += ": " + oneLine(primary);
    else
        cause += " (its message may quote a bound value and is left out)";
    return cause;
}

std::string secondsText(std::chrono::milliseconds d) {
    auto ms = d.count();
    std::string out = std::to_string(ms / 1000);
    if (ms % 1000) {
        char frac[8];
        std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(ms % 1000));
        std::string f(frac);
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out + " s";
}

void FailureReports::report(const std::string& cause, const log::Logger& logger, Clock::time_point now) {
    if (!logger.enabled(log::Level::Warning)) return;
    for (auto& r : reports_) {
        if (r.cause != cause) continue;
        r.logger = &logger;
        ++r.unlogged;
        if (now - r.logged >= kInterval) emit(r, now);
        return;
    }
    logger.warning("database: " + cause);
    if (reports_.size() >= kMaxCauses) return;
    reports_.push_back(Report{cause, &logger, now, 0});
}

bool FailureReports::tick(Clock::time_point now) {
    for (auto& r : reports_)
        if (r.unlogged > 0 && now - r.logged >= kInterval) emit(r, now);
    std::erase_if(reports_, [&](const Report& r) { return r.unlogged == 0 && now - r.logged >= kInterval; });
    return !reports_.empty();
}

void FailureReports::flush(Clock::time_point now) {
    for (auto& r : reports_)
        if (r.unlogged > 0) emit(r, now);
    reports_.clear();
}

void FailureReports::emit(Report& r, Clock::time_point now) {
    std::string line = "database: " + r.cause;
    if (r.unlogged > 0) line += " (" + std::to_string(r.unlogged) + " more times since the last report)";
    r.logger->warning(line);
    r.logged = now;
    r.unlogged = 0;
}

}  // namespace fw::pg
