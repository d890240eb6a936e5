#pragma once
// Records as JSON: answers written from records or straight from a result, and records read from bodies.

#include "Framework/Orm/Errors.hpp"
#include "Framework/Orm/Query.hpp"
#include "Framework/Orm/Row.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace fw::pg {
class Result;
}

namespace fw::orm {

// ---- output: members in declaration order; throws EncodeFailure for a value JSON cannot carry --------------
void encodeRecord(std::string& out, const Record& r);
std::string encodeRecord(const Record& r);
std::string encodeRecords(const std::vector<Record>& rs);
std::string encodePage(const Page& p);

// Writes row `row` of `r`, whose columns are def.selectList, as the record's JSON with no relation loaded,
// as encodeRecord would write the record decoded from it. Throws QueryError (Unreadable) for a row that
// cannot be read, found while writing: what was written is then to be thrown away.
void writeRowJson(std::string& out, const TableDef& def, const pg::Result& r, int row);

// ---- input ------------------------------------------------------------------------------------------------
// Parses a request body into a record of the table; throws DecodeError.
Record decodeRecord(const TableDef& def, std::string_view body);

}  // namespace fw::orm
