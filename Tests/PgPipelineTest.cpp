// The pipelined PostgreSQL client: batches that requests issue in the same turn of a loop go out together,
// yet each keeps its own results and its own failure, also where read-only batches share a sync point.

#include "Framework/Core/Loops.hpp"
#include "Framework/Db/Pg.hpp"
#include "Support/TestDatabase.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

using testsupport::TestDatabase;

namespace {

using fw::pg::Access;

class PgPipeline : public ::testing::TestWithParam<Access> {
protected:
    static void SetUpTestSuite() {
        db_ = std::make_unique<TestDatabase>("pipeline");
        loops_ = std::make_unique<fw::EventLoopGroup>(1);
        pg_ = std::make_unique<fw::pg::Database>(*loops_, db_->clientSettings());
    }
    static void TearDownTestSuite() {
        pg_.reset();
        loops_.reset();
        db_.reset();
    }

    // What one batch gave: the first column of each result's first row, or "error <SQLSTATE>".
    static boost::asio::awaitable<std::vector<std::string>> outcome(std::vector<fw::pg::Statement> stmts,
                                                                     Access access) {
        std::vector<std::string> out;
        try {
            auto results = co_await pg_->execute(std::move(stmts), fw::log::requestLogger(), access);
            for (auto& r : results) out.push_back(r.rows() > 0 ? std::to_string(r.int64(0, 0)) : "no row");
        } catch (const fw::pg::Error& e) {
            out = {"error " + e.sqlstate};
        }
        co_return out;
    }

    // Starts every batch from one handler, so that all of them are issued before the loop writes anything,
    // and waits for their outcomes.
    static std::vector<std::vector<std::string>> together(std::vector<std::vector<fw::pg::Statement>> batches,
                                                          std::vector<Access> access = {}) {
        access.resize(batches.size(), GetParam());
        std::vector<std::future<std::vector<std::string>>> futures;
        std::promise<void> started;
        boost::asio::post(loops_->loop(0), [&] {
            for (std::size_t i = 0; i < batches.size(); ++i)
                futures.push_back(boost::asio::co_spawn(loops_->loop(0), outcome(std::move(batches[i]), access[i]),
                                                        boost::asio::use_future));
            started.set_value();
        });
        started.get_future().get();
        std::vector<std::vector<std::string>> out;
        for (auto& f : futures) out.push_back(f.get());
        return out;
    }

    static fw::pg::Statement stmt(std::string sql, std::vector<std::optional<std::string>> params = {}) {
        return fw::pg::Statement{std::move(sql), std::move(params)};
    }

    static inline std::unique_ptr<TestDatabase> db_;
    static inline std::unique_ptr<fw::EventLoopGroup> loops_;
    static inline std::unique_ptr<fw::pg::Database> pg_;
};

TEST_P(PgPipeline, BatchesOfOneTurnKeepTheirOwnResults) {
    std::vector<std::vector<fw::pg::Statement>> batches;
    for (int i = 0; i < 20; ++i)
        batches.push_back(fw::pg::batchOf(stmt("SELECT $1::int8 * 2", {std::to_string(i)}),
                                          stmt("SELECT $1::int8 + 1000", {std::to_string(i)})));
    auto got = together(std::move(batches));
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(got[i], (std::vector<std::string>{std::to_string(2 * i), std::to_string(1000 + i)})) << "batch " << i;
}

TEST_P(PgPipeline, AFailingBatchFailsAloneAndTheConnectionStaysUsable) {
    // The failing batch also carries the first use of a statement that the batch after it uses: the
    // skipped preparation must not fail the other batch.
    auto got = together({
        fw::pg::batchOf(stmt("SELECT $1::int8 + 1", {"1"})),
        fw::pg::batchOf(stmt("SELECT 1 / $1::int8", {"0"}), stmt("SELECT $1::int8 + 7", {"1"})),
        fw::pg::batchOf(stmt("SELECT $1::int8 + 7", {"2"})),
        fw::pg::batchOf(stmt("SELEC broken")),
        fw::pg::batchOf(stmt("SELECT $1::int8 + 1", {"5"})),
    });
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], std::vector<std::string>{"2"});
    EXPECT_EQ(got[1], std::vector<std::string>{"error 22012"}) << "division by zero";
    EXPECT_EQ(got[2], std::vector<std::string>{"9"});
    EXPECT_EQ(got[3], std::vector<std::string>{"error 42601"}) << "syntax error";
    EXPECT_EQ(got[4], std::vector<std::string>{"6"});

    // Every statement works on the same connection afterwards, the skipped one included.
    auto again = together({
        fw::pg::batchOf(stmt("SELECT $1::int8 + 7", {"3"})),
        fw::pg::batchOf(stmt("SELECT 1 / $1::int8", {"1"})),
    });
    EXPECT_EQ(again[0], std::vector<std::string>{"10"});
    EXPECT_EQ(again[1], std::vector<std::string>{"1"});
}

// Writes keep sync points of their own between reads that share one: a failing read neither undoes nor
// skips a write beside it, and a failing write skips no read.
TEST_P(PgPipeline, WritesBesideFailingReadsCommitAlone) {
    const std::string table = GetParam() == Access::ReadOnly ? "beside_ro" : "beside_rw";
    auto made = together({fw::pg::batchOf(fw::pg::Statement{"CREATE TABLE " + table + " (v int8 CHECK (v > 0))", {}, false})},
                         {Access::ReadWrite});
    ASSERT_EQ(made[0], std::vector<std::string>{"no row"});
    const std::string insert = "INSERT INTO " + table + " (v) VALUES ($1::int8) RETURNING v";
    auto got = together(
        {
            fw::pg::batchOf(stmt("SELECT $1::int8 + 1", {"1"})),
            fw::pg::batchOf(stmt("SELECT 1 / $1::int8", {"0"})),
            fw::pg::batchOf(stmt(insert, {"4"})),
            fw::pg::batchOf(stmt("SELECT 1 / $1::int8", {"0"})),
            fw::pg::batchOf(stmt("SELECT $1::int8 + 1", {"2"})),
            fw::pg::batchOf(stmt(insert, {"-1"})),
            fw::pg::batchOf(stmt("SELECT $1::int8 + 1", {"3"})),
            fw::pg::batchOf(stmt("SELECT $1::int8 + 1", {"4"})),
        },
        {GetParam(), GetParam(), Access::ReadWrite, GetParam(), GetParam(), Access::ReadWrite, GetParam(), GetParam()});
    ASSERT_EQ(got.size(), 8u);
    const std::vector<std::vector<std::string>> want = {{"2"}, {"error 22012"}, {"4"},           {"error 22012"},
                                                        {"3"}, {"error 23514"}, {"4"},           {"5"}};
    EXPECT_EQ(got, want);
    auto stored = together({fw::pg::batchOf(stmt("SELECT count(*) FROM " + table))});
    EXPECT_EQ(stored[0], std::vector<std::string>{"1"}) << "the write beside the failing reads is kept";
}

// Many read-only batches in one turn, some failing: every one that the server skipped for another's failure
// is sent again, so each gets its own answer.
TEST_P(PgPipeline, ManyBatchesWithScatteredFailures) {
    std::vector<std::vector<fw::pg::Statement>> batches;
    std::vector<std::vector<std::string>> want;
    for (int i = 0; i < 150; ++i) {
        if (i % 7 == 3) {
            batches.push_back(fw::pg::batchOf(stmt("SELECT 1 / $1::int8", {"0"})));
            want.push_back({"error 22012"});
        } else {
            batches.push_back(fw::pg::batchOf(stmt("SELECT $1::int8 * 3", {std::to_string(i)})));
            want.push_back({std::to_string(3 * i)});
        }
    }
    EXPECT_EQ(together(std::move(batches)), want);
}

INSTANTIATE_TEST_SUITE_P(Access, PgPipeline, ::testing::Values(Access::ReadWrite, Access::ReadOnly),
                         [](const auto& info) { return info.param == Access::ReadOnly ? "ReadOnly" : "ReadWrite"; });

}  // namespace
