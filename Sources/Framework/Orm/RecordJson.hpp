#pragma once
// Records as JSON: answers written from records, and records read from bodies. Query answers are written
// straight from the database's rows instead (Query.hpp: allJson, firstJson, paginateJson), in the same form.

#include "Framework/Orm/Errors.hpp"
#include "Framework/Orm/Query.hpp"
#include "Framework/Orm/Record.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace fw::orm {

// ---- output: members in declaration order; throws EncodeFailure for a value JSON cannot carry --------------
void encodeRecord(std::string& out, const Record& r);
std::string encodeRecord(const Record& r);
std::string encodeRecords(const std::vector<Record>& rs);
std::string encodePage(const Page& p);

// ---- input ------------------------------------------------------------------------------------------------
// Parses a request body into a record of the table; throws DecodeError.
Record decodeRecord(const TableDef& def, std::string_view body);

}  // namespace fw::orm
