// The database object keeps what its tables commit: children insert and erase rows through a table
// object, one commit after another, and are killed with SIGKILL some commits after a background save
// finished or at a step of one. Reopened, the table holds the rows of every commit up to the last
// finished save, each commit whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TableSupport.h"
#include "support/CommitStream.h"

namespace vx::test {
namespace {

const char* const kItemsSchema =
    R"({items: {fields: [{name type: "i4"} {price, type: "i4"}] indices: [price]}})";

cvar streamingTable;

// Commit n inserts two rows (ids 2n + 1 and 2n + 2, named after their id less one) and erases row n:
// after m commits the table holds the rows m to 2m.
void commitRows(int64_t n) {
    for (int64_t id : {2 * n + 1, 2 * n + 2})
        streamingTable.call(cfunc("insert", rowMap({{"name", cvar(id - 1)}, {"price", cvar(n)}})));
    if (n > 0) streamingTable.call(cfunc("erase", cvar(n)));
    streamingTable.call(cfunc("commit"));
}

TEST(SavedRowsTest, AKilledStreamOfCommitsKeepsEveryCommitOfTheLastFinishedSave) {
    TempDir dir;
    const CommitStream stream{[](const std::string& at) {
                                  CDatabase db(cstr(at + "/db"), true);
                                  db.createTable_<unsigned int>(cstr("items"));
                                  writeFile(at + "/db/schema.kvon", kItemsSchema);
                              },
                              [](const std::string& at) {
                                  const cvar db = makeObject("Database_drv", {cvar(cstr(at + "/db"))});
                                  streamingTable = db.call(cfunc("table", "items"));
                                  return at + "/db/meta.cvar";
                              },
                              commitRows};
    const std::vector<StreamKill> kills{{0, -1}, {30, -1}, {0, 0}, {0, 25}};
    const std::vector<StreamEnd> ends = streamUntilKilled(dir.file("runs"), kills, stream);
    for (size_t i = 0; i < ends.size(); ++i) {
        const StreamEnd& end = ends[i];
        SCOPED_TRACE(describeEnd(i, end));
        ASSERT_NO_FATAL_FAILURE(expectKilledAsPlanned(end, kills[i]));
        const cvar db = makeObject("Database_drv", {cvar(cstr(end.dir + "/db"))});
        const cvar table = db.call(cfunc("table", "items"));
        std::vector<int64_t> ids;
        bool rowsWhole = true;
        table.call(cfunc("forward", oneArgument([&](const cvar& row) {
                             const int64_t id = static_cast<long long>(row.at(cstr("id_")));
                             ids.push_back(id);
                             rowsWhole = rowsWhole &&
                                         static_cast<long long>(row.at(cstr("name"))) == id - 1 &&
                                         static_cast<long long>(row.at(cstr("price"))) == (id - 1) / 2;
                             return cvar::none();
                         })));
        EXPECT_TRUE(rowsWhole);
        // m commits leave the rows m .. 2m (none for m = 0).
        const int64_t m = ids.empty() ? 0 : ids.front();
        std::vector<int64_t> expected;
        for (int64_t id = m; m > 0 && id <= 2 * m; ++id)
            expected.push_back(id);
        EXPECT_EQ(ids, expected);
        EXPECT_GE(m, end.saved);
        EXPECT_LE(m, end.committed + 1);
    }
}

} // namespace
} // namespace vx::test
