// The declarations of every table, read without a database: what a table loads names its relations at every
// level, a child relation is backed by the parent link over the same column in the child table, a link table
// links both of its ends, every table a relation reaches is one that the migrations create, and every seed
// names members of its table. Otherwise such a fault shows only when a start, or a request, reaches it.

#include "App/migrations.hpp"
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace fw::orm;

namespace {

using Problems = std::vector<std::string>;

std::string nameOf(const TableDef& t, std::string_view member) {
    return std::string(t.record) + "." + std::string(member);
}

// Every table of the service, once each, in the order of its first migration.
std::vector<const TableDef*> everyTable() {
    std::vector<const TableDef*> out;
    std::set<const TableDef*> seen;
    for (const Migration& m : migrationList())
        if (m.table && seen.insert(&m.table()).second) out.push_back(&m.table());
    return out;
}

// Whether `t` has a parent or optional parent over `column` that points at `to`.
bool hasParentLink(const TableDef& t, std::string_view column, const TableDef& to) {
    for (const Property& q : t.props)
        if (q.isParent() && q.column == column && &q.target() == &to) return true;
    return false;
}

// A child relation reads the child table's link column, which must be its parent link back to this table;
// siblings go through a link table whose two columns are parent links to both ends.
void checkRelations(const TableDef& t, const std::set<const TableDef*>& known, Problems& out) {
    for (const Property& p : t.props) {
        if (!p.isRelation()) continue;
        const std::string at = nameOf(t, p.member);
        if (!known.count(&p.target())) out.push_back(at + ": reaches a table that no migration creates");
        if (p.through && !known.count(&p.through()))
            out.push_back(at + ": goes through a table that no migration creates");
        switch (p.kind) {
            case Kind::Children:
            case Kind::OptionalChild:
                if (!hasParentLink(p.target(), p.column, t))
                    out.push_back(at + ": " + std::string(p.target().record) + " has no parent over " +
                                  std::string(p.column) + " pointing back");
                break;
            case Kind::Siblings:
                if (!hasParentLink(p.through(), p.column, t))
                    out.push_back(at + ": " + std::string(p.through().record) + " has no parent over " +
                                  std::string(p.column) + " pointing back");
                if (!hasParentLink(p.through(), p.farColumn, p.target()))
                    out.push_back(at + ": " + std::string(p.through().record) + " has no parent over " +
                                  std::string(p.farColumn) + " pointing at " + std::string(p.target().record));
                break;
            default: break;
        }
    }
}

Problems problemsOf(const std::vector<const TableDef*>& tables) {
    const std::set<const TableDef*> known(tables.begin(), tables.end());
    Problems out;
    for (const TableDef* t : tables) {
        try {
            checkLoads(*t);
        } catch (const std::logic_error& e) {
            out.push_back(e.what());
        }
        checkRelations(*t, known, out);
    }
    return out;
}

std::string joined(const Problems& ps) {
    std::string s;
    for (const auto& p : ps) s += p + "\n";
    return s;
}

// ---- a small schema with the faults that the checks are there to find ----------------------------------
struct fShelf : Model<fShelf> {
    static const TableDef& def();
};
struct fBook : Model<fBook> {
    static const TableDef& def();
};
struct fAuthor : Model<fAuthor> {
    static const TableDef& def();
};
struct fStray : Model<fStray> {  // a table that the fixture's "migrations" do not create
    static const TableDef& def();
};

const TableDef& fShelf::def() {
    static const TableDef d{
        "fShelf", "fShelf",
        {id(),
         // fBook's shelfId is a plain column, not a parent link back here; its author's books are loaded
         // under a mistyped name.
         children("books", &fBook::def, "shelfId").loads({{"author", {{"boks"}}}}),
         optionalChild("stray", &fStray::def, "shelfId")}};
    return d;
}
const TableDef& fBook::def() {
    static const TableDef d{"fBook", "fBook",
                            {id(), text("title"), bigint("shelfId"), parent("author", "authorId", &fAuthor::def)}};
    return d;
}
const TableDef& fAuthor::def() {
    static const TableDef d{"fAuthor", "fAuthor",
                            {id(), text("name"), children("books", &fBook::def, "authorId").notLoaded()}};
    return d;
}
const TableDef& fStray::def() {
    static const TableDef d{"fStray", "fStray", {id(), optionalParent("shelf", "shelfId", &fShelf::def)}};
    return d;
}

}  // namespace

TEST(Declarations, EveryMigrationBelongsToTheTableItNames) {
    for (const Migration& m : migrationList()) {
        ASSERT_TRUE(m.table) << m.name;
        EXPECT_EQ(m.name.rfind("App." + std::string(m.table().record) + ".", 0), 0u) << m.name;
    }
}

TEST(Declarations, EveryLoadAndRelationOfEveryTableHoldsTogether) {
    const auto tables = everyTable();
    ASSERT_FALSE(tables.empty());
    const Problems found = problemsOf(tables);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(Declarations, TheChecksFindMistypedLoadsMissingParentLinksAndStrayTables) {
    const Problems found = problemsOf({&fShelf::def(), &fBook::def(), &fAuthor::def()});
    const Problems expected = {
        "fShelf loads books.author.boks, which is no relation of fAuthor",
        "fShelf.books: fBook has no parent over shelfId pointing back",
        "fShelf.stray: reaches a table that no migration creates",
    };
    EXPECT_EQ(found, expected) << joined(found);

    // A load of a field, or of a name that is none, at the first level or below.
    for (const auto& [nested, message] : std::vector<std::pair<std::vector<Load>, std::string>>{
             {{{"autor"}}, "fX loads books.autor, which is no relation of fBook"},
             {{{"title"}}, "fX loads books.title, which is no relation of fBook"},
             {{{"author", {{"name"}}}}, "fX loads books.author.name, which is no relation of fAuthor"},
         }) {
        const TableDef t{"fX", "fX", {id(), children("books", &fBook::def, "shelfId").loads(nested)}};
        try {
            checkLoads(t);
            ADD_FAILURE() << message;
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(Declarations, EverySeedNamesColumnsOfItsTable) {
    // Building a seed's statements looks up every member that its rows name, and refuses one that is no
    // member or has no column; nothing is sent.
    EXPECT_THROW(seedMigration(&fBook::def, {"titel"}, {{std::string("Dune")}}).prepare(), std::logic_error);
    EXPECT_THROW(seedMigration(&fAuthor::def, {"books"}, {{std::int64_t{1}}}).prepare(), std::logic_error);
    EXPECT_FALSE(seedMigration(&fBook::def, {"title"}, {{std::string("Dune")}}).prepare().empty());

    int seeds = 0;
    for (const Migration& m : migrationList()) {
        if (!m.name.ends_with(".Seed")) continue;
        ++seeds;
        std::vector<Sql> statements;
        EXPECT_NO_THROW(statements = m.prepare()) << m.name;
        EXPECT_FALSE(statements.empty()) << m.name;
    }
    EXPECT_GT(seeds, 0);
}

TEST(Declarations, ATableRefusesLoadsOnWhatIsNoLoadedRelation) {
    const std::vector<std::pair<const char*, std::function<Property()>>> refused = {
        {"notLoaded on a field", [] { return text("name").notLoaded(); }},
        {"loads on a field", [] { return bigint("shelfId").loads({{"author"}}); }},
        {"loads on a relation not loaded",
         [] { return children("books", &fBook::def, "authorId").notLoaded().loads({{"author"}}); }},
    };
    for (const auto& [what, prop] : refused)
        EXPECT_THROW((TableDef{"fBad", "fBad", {id(), prop()}}), std::logic_error) << what;

    // What is loaded follows the declaration: relations in order, minus those not loaded, each with its nested
    // loads; fields never.
    const TableDef ok{"fOk", "fOk",
                      {id(), text("name"), parent("author", "authorId", &fAuthor::def).notLoaded(),
                       children("books", &fBook::def, "shelfId").loads({{"author"}}),
                       optionalParent("shelf", "shelfId", &fShelf::def)}};
    ASSERT_EQ(ok.loads.size(), 2u);
    EXPECT_EQ(ok.loads[0].member, "books");
    ASSERT_EQ(ok.loads[0].nested.size(), 1u);
    EXPECT_EQ(ok.loads[0].nested[0].member, "author");
    EXPECT_EQ(ok.loads[1].member, "shelf");
    EXPECT_TRUE(ok.loads[1].nested.empty());
}
