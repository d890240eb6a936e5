#pragma once
// What a query and its eager loads read, kept as the database's answers: the rows of each level and what
// ties them to the records of the level above. Records are built from it (Query.cpp), or JSON is written
// straight from it (JsonOut.cpp), so that an answer needs no record, no copy of a parent per child and no
// allocation per value. Internal to the record layer.

#include "Framework/Db/Pg.hpp"
#include "Framework/Orm/Schema.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace fw::orm::detail {

struct LoadedRelation;

// Rows of one table: the query's own, or those that one eager load brought.
struct LoadedRows {
    const TableDef* def = nullptr;
    pg::Result res;
    int firstCol = 0;       // where the table's columns start (children and siblings: column 0 names their record)
    std::vector<int> rows;  // the rows that are records at this level, in the database's order
    std::vector<LoadedRelation> relations;          // one per eager load run on these rows, in load order
    std::vector<const LoadedRelation*> relationOf;  // per property: its loaded relation (empty: none loaded)

    // The column of a property that has one.
    int column(int prop) const { return firstCol + def->columnOffset[static_cast<std::size_t>(prop)]; }
    std::int64_t id(int row) const { return res.int64(row, column(def->idIndex)); }
    const LoadedRelation* relation(std::size_t prop) const { return relationOf.empty() ? nullptr : relationOf[prop]; }
};

struct LoadedRelation {
    int prop = -1;         // the relation's property in the table above
    bool fetched = false;  // false: nothing was fetched (every link NULL), so no record has any
    LoadedRows rows;
    // Parents: (id, row), sorted by id. Children and siblings: (id of the record they belong to, row),
    // sorted by that id and, for one record, in the database's order.
    std::vector<std::pair<std::int64_t, int>> index;

    // The row of the parent with that id, or -1.
    int parentRow(std::int64_t id) const {
        auto it = std::lower_bound(index.begin(), index.end(), std::pair<std::int64_t, int>{id, -1});
        return it != index.end() && it->first == id ? it->second : -1;
    }
    // The rows that belong to the record with that id.
    std::span<const std::pair<std::int64_t, int>> rowsOf(std::int64_t owner) const {
        auto lo = std::lower_bound(index.begin(), index.end(), owner,
                                   [](const std::pair<std::int64_t, int>& e, std::int64_t v) { return e.first < v; });
        auto hi = std::upper_bound(lo, index.end(), owner,
                                   [](std::int64_t v, const std::pair<std::int64_t, int>& e) { return v < e.first; });
        return {lo, hi};
    }
    // The record's optional child: of the rows that name it, the one with the lowest id; -1 for none.
    int optionalChildRow(std::int64_t owner) const {
        int best = -1;
        for (const auto& [o, row] : rowsOf(owner))
            if (best < 0 || rows.id(row) < rows.id(best)) best = row;
        return best;
    }
};

// JSON written straight from the rows (JsonOut.cpp), exactly as encodeRecord writes the records built from
// them; throw EncodeFailure for a value that JSON cannot carry.
void writeRowJson(std::string& out, const LoadedRows& level, int row);  // the record of one row
void writeRowsJson(std::string& out, const LoadedRows& level);         // the level's records as an array
// ,"metadata":{"page":...,"per":...,"total":...}} closing a page's object.
void writePageMetadata(std::string& out, std::int64_t page, std::int64_t per, std::int64_t total);

}  // namespace fw::orm::detail
