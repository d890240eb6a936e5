#pragma once
// The record layer, driven by each table's TableDef: records (Record.hpp), queries and eager loads
// (Query.hpp), JSON out and in (JsonOut.hpp, JsonIn.hpp), saving and deleting (Save.hpp), one codec per value
// type (Codec.hpp) and the failures they report (Errors.hpp). It takes no HTTP requests: the controller layer
// (Framework/Rest) reads key tokens and page numbers and hands it ids and numbers.

#include "Framework/Orm/Errors.hpp"
#include "Framework/Orm/JsonIn.hpp"
#include "Framework/Orm/JsonOut.hpp"
#include "Framework/Orm/Query.hpp"
#include "Framework/Orm/Record.hpp"
#include "Framework/Orm/Save.hpp"
#include "Framework/Orm/Schema.hpp"

#include <cstdint>
#include <optional>

namespace fw::orm {

// A model type: `struct mdlLevel : fw::orm::Model<mdlLevel> { static const fw::orm::TableDef& def(); ... };`
// ObjQuery is the model's query for its collection: every row, or the one id that a request's key token
// named, with the declared eager loads. A model that needs a different query hides ObjQuery with its own of
// the same signature; list, read and delete then all use it.
template <class M>
struct Model {
    static TableRef ref() { return &M::def; }
    static Query ObjQuery(std::optional<std::int64_t> id = std::nullopt) { return queryOf(M::def(), id); }
};

}  // namespace fw::orm
