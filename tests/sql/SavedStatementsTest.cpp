// The engine keeps what its statements commit: children stream inserts, updates and deletes and are
// killed with SIGKILL some statements after a background save finished or at a step of one. Reopened,
// the table holds every statement up to the last finished save, whole and in commit order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "sql/SQLSupport.h"
#include "support/CommitStream.h"

namespace vx::test {
namespace {

using Rows = std::map<int64_t, std::pair<int64_t, std::string>>;

// Statement n of the stream: every fourth inserts two rows, the next adds 1 to the v of up to 21 rows,
// then one deletes a row of an earlier insert and one renames the row inserted last.
std::string statement(int64_t n) {
    const std::string id = std::to_string(n);
    switch (n % 4) {
    case 0:
        return "INSERT INTO t VALUES (" + id + ", 0, 's" + id + "'), (" + std::to_string(n + 1) + ", 0, 's" +
               std::to_string(n + 1) + "')";
    case 1: return "UPDATE t SET v = v + 1 WHERE id BETWEEN " + std::to_string(n - 41) + " AND " + id;
    case 2: return "DELETE FROM t WHERE id = " + std::to_string(n - 18);
    default: return "UPDATE t SET s = 'u" + id + "' WHERE id = " + std::to_string(n - 2);
    }
}

// The same statement on the rows as a map.
void apply(Rows& rows, int64_t n) {
    switch (n % 4) {
    case 0:
        rows[n] = {0, "s" + std::to_string(n)};
        rows[n + 1] = {0, "s" + std::to_string(n + 1)};
        break;
    case 1:
        for (auto it = rows.lower_bound(n - 41); it != rows.end() && it->first <= n; ++it)
            ++it->second.first;
        break;
    case 2: rows.erase(n - 18); break;
    default:
        if (auto it = rows.find(n - 2); it != rows.end()) it->second.second = "u" + std::to_string(n);
    }
}

Rows storedRows(SQL& engine) {
    RecordingDelegate delegate;
    engine.delegate = &delegate;
    engine.executeScript("SELECT id, v, s FROM t ORDER BY id");
    engine.delegate = nullptr;
    Rows rows;
    for (const CVector<cvar>& row : delegate.rows)
        rows[static_cast<long long>(row[0])] = {static_cast<long long>(row[1]),
                                                std::string(static_cast<const cstr&>(row[2].deref()))};
    return rows;
}

std::unique_ptr<SQL> streaming;

TEST(SQLSavedStatementsTest, AKilledStreamKeepsEveryStatementOfTheLastFinishedSave) {
    TempDir dir;
    const CommitStream stream{[](const std::string& at) {
                                  SQL engine(nullptr, cstr(at + "/db"), true);
                                  engine.executeScript("CREATE TABLE t (id int PRIMARY KEY, v int, s text)");
                              },
                              [](const std::string& at) {
                                  streaming = std::make_unique<SQL>(nullptr, cstr(at + "/db"), false);
                                  return std::string(streaming->path) + "/meta.cvar";
                              },
                              [](int64_t n) { streaming->executeScript(cstr(statement(n))); }};
    // Right after a save, some statements after it, and at steps of the saves' file replacements up to
    // the database record.
    const std::vector<StreamKill> kills{{0, -1}, {40, -1}, {0, 0}, {0, 30}, {0, 110}, {0, 190}};
    const std::vector<StreamEnd> ends = streamUntilKilled(dir.file("runs"), kills, stream);
    for (size_t i = 0; i < ends.size(); ++i) {
        const StreamEnd& end = ends[i];
        SCOPED_TRACE(describeEnd(i, end));
        ASSERT_NO_FATAL_FAILURE(expectKilledAsPlanned(end, kills[i]));
        SQL engine(nullptr, cstr(end.dir + "/db"), false);
        const Rows stored = storedRows(engine);
        // The first n statements for one n from the last finished save to the statement that was running.
        Rows model;
        int64_t held = -1;
        for (int64_t n = 0; n <= end.committed + 1 && held < 0; ++n) {
            if (n >= end.saved && model == stored) held = n;
            apply(model, n);
        }
        EXPECT_GE(held, end.saved) << stored.size() << " rows, none of the states of the stream";
        // The table goes on taking statements.
        engine.executeScript("INSERT INTO t VALUES (-1, 0, 'after')");
        EXPECT_EQ(storedRows(engine).count(-1), 1u);
    }
}

} // namespace
} // namespace vx::test
