#pragma once
// Records read from request bodies.

#include "Framework/Orm/Errors.hpp"
#include "Framework/Orm/Record.hpp"
#include "Framework/Orm/Schema.hpp"

#include <string_view>

namespace fw::orm {

// Parses a request body into a record of the table; throws DecodeError.
Record decodeRecord(const TableDef& def, std::string_view body);

}  // namespace fw::orm
