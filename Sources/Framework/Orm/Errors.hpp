#pragma once
// How the record layer fails. Every failure names what went wrong as a `Failure`; the controller layer
// turns that into each operation's status and message (Controller.cpp), so the record layer knows nothing
// of answers.

#include <stdexcept>
#include <string>

namespace fw::orm {

enum class Failure {
    BadToken,        // a key token that cannot be opened or names no id (read by the controller layer)
    BadBody,         // a body that is not a record of the table
    BadPageNumber,   // "page" or "per" is not a 64-bit integer (read by the controller layer)
    PageOutOfRange,  // (page - 1) x per leaves the 64-bit range
    Unreachable,     // no connection to the database, or the connection broke during the request
    QueryFailed,     // a working database refused a query that reads
    Refused,         // a working database refused a write (a foreign key, a value it cannot hold)
    NotFound,        // no row with that id
    Unreadable,      // a stored row cannot be read (NULL behind a required member, a dangling parent)
    Unencodable,     // a value that JSON cannot carry
};

struct Error : std::runtime_error {
    Failure failure;
    Error(Failure f, const std::string& what) : std::runtime_error(what), failure(f) {}
};

// Reading failed: Unreachable, QueryFailed, Unreadable or PageOutOfRange.
struct QueryError : Error {
    using Error::Error;
};

// A body that is not a record of the table (wrong JSON, wrong kinds, missing parents): BadBody.
struct DecodeError : Error {
    explicit DecodeError(const std::string& what) : Error(Failure::BadBody, what) {}
};

// A write failed: Refused or Unreachable.
struct SaveError : Error {
    using Error::Error;
    explicit SaveError(const std::string& what) : Error(Failure::Refused, what) {}
};

// A value that JSON cannot carry (a stored number that is not finite, for instance): Unencodable.
struct EncodeFailure : Error {
    explicit EncodeFailure(const std::string& what) : Error(Failure::Unencodable, what) {}
};

// An update whose id matches no row: NotFound.
struct NotFoundError : Error {
    explicit NotFoundError(const std::string& what) : Error(Failure::NotFound, what) {}
};

}  // namespace fw::orm
