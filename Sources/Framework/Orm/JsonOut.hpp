#pragma once
// Records written as JSON answers: members in declaration order, relations as far as they were loaded. Query
// answers are written straight from the database's rows instead (Query.hpp: allJson, firstJson,
// paginateJson), by the same writer (JsonOut.cpp), so both have one form.

#include "Framework/Orm/Errors.hpp"
#include "Framework/Orm/Query.hpp"
#include "Framework/Orm/Record.hpp"

#include <string>
#include <vector>

namespace fw::orm {

// Throw EncodeFailure for a value JSON cannot carry.
void encodeRecord(std::string& out, const Record& r);
std::string encodeRecord(const Record& r);
std::string encodeRecords(const std::vector<Record>& rs);
std::string encodePage(const Page& p);

}  // namespace fw::orm
