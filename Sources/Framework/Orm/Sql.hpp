#pragma once
// Pieces of SQL text shared by the statements the record layer builds: queries, saves, the schema's
// derived select lists and the migrations. Values never go into SQL text; they are bound as parameters.

#include <string>
#include <string_view>

namespace fw::orm {

// Double-quotes an identifier (doubling embedded quotes). Identifiers come only from table declarations.
inline std::string quoteIdent(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('"');
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace fw::orm
