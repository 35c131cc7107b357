// Statements that change tables, killed with SIGKILL at chosen points of the saves and schema changes
// that follow them: after a reopen each table is as it was before the statement or as after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/File.h"
#include "sql/SQLSupport.h"
#include "support/Child.h"

namespace fs = std::filesystem;

namespace vx::test {
namespace {

int killAtStage = -1;
int stagesSeen = 0;
void killAtChosenStage(rk::ReplaceStage) {
    if (stagesSeen++ == killAtStage) ::kill(::getpid(), SIGKILL);
}

constexpr int kBigInsertRows = 3000;

std::string bigInsert() {
    std::string sql = "INSERT INTO t VALUES ";
    for (int i = 0; i < kBigInsertRows; ++i)
        sql +=
            (i ? ", (" : "(") + std::to_string(100 + i) + ", '" + std::string(60, char('a' + i % 26)) + "')";
    return sql;
}

// A database holding t (three rows) and u (two rows), saved, in its own directory.
void buildSaved(const std::string& dir) {
    fs::create_directories(dir);
    SQL engine(nullptr, cstr(dir + "/db"), true);
    engine.executeScript(
        "CREATE TABLE t (id int UNIQUE, v text); INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'z');"
        "CREATE TABLE u (a int); INSERT INTO u VALUES (7), (8);"
        "CREATE TABLE k (id int PRIMARY KEY, v text); INSERT INTO k VALUES (1, 'x'), (2, 'y')");
}

// Runs the statement on a copy of the saved database and closes it, killed at stage `stage` (never
// when negative); returns the wait status and how many stages the run reached.
std::pair<int, int> runKilled(const std::string& saved, const std::string& copy, const std::string& sql,
                              int stage) {
    fs::remove_all(copy);
    fs::copy(saved, copy, fs::copy_options::recursive);
    const ChildReport report = runInChildWithReport(600, [&] {
        {
            SQL engine(nullptr, cstr(copy + "/db"), false);
            killAtStage = stage;
            stagesSeen = 0;
            rk::replaceStageHook = killAtChosenStage;
            engine.executeScript(cstr(sql));
        }
        rk::replaceStageHook = nullptr;
        return std::to_string(stagesSeen);
    });
    return {report.status, report.text.empty() ? 0 : std::stoi(report.text)};
}

std::string rowsOf(SQL& engine, const std::string& sql) {
    RecordingDelegate delegate;
    engine.delegate = &delegate;
    engine.executeScript(cstr(sql));
    engine.delegate = nullptr;
    std::string out;
    for (const CVector<cvar>& row : delegate.rows)
        out += (out.empty() ? "" : ";") +
               std::string(row[0].isString() ? static_cast<const cstr&>(row[0].deref()) : row[0].toString());
    return out;
}

// Kills the statement's run at evenly spread stages and at the last ones; `check` looks at each reopened
// database and tells whether it holds the statement's effect.
template <class Check> void killAtSpreadStages(const std::string& sql, const Check& check) {
    TempDir dir;
    const std::string saved = dir.file("saved");
    buildSaved(saved);
    const auto [fullStatus, stages] = runKilled(saved, dir.file("full"), sql, -1);
    ASSERT_TRUE(WIFEXITED(fullStatus) && WEXITSTATUS(fullStatus) == 0);
    ASSERT_GT(stages, 0);
    std::set<int> chosen;
    for (int k = 0; k < 16; ++k)
        chosen.insert(stages * k / 16);
    for (int k = std::max(0, stages - 4); k < stages; ++k)
        chosen.insert(k);
    int before = 0, after = 0;
    for (int stage : chosen) {
        SCOPED_TRACE("killed at stage " + std::to_string(stage) + " of " + std::to_string(stages));
        const std::string copy = dir.file("run");
        const int status = runKilled(saved, copy, sql, stage).first;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        SQL engine(nullptr, cstr(copy + "/db"), false);
        (check(engine) ? after : before) += 1;
        // The other table is untouched, and the database goes on working.
        EXPECT_EQ(rowsOf(engine, "SELECT a FROM u"), "7;8");
        engine.executeScript("INSERT INTO u VALUES (9); DELETE FROM u WHERE a = 9");
    }
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
    SQL engine(nullptr, cstr(dir.file("full") + "/db"), false);
    EXPECT_TRUE(check(engine));
}

TEST(SQLWriteCrashTest, AKilledLargeInsertLeavesTheTableBeforeOrAfter) {
    killAtSpreadStages(bigInsert(), [](SQL& engine) {
        const std::string ids = rowsOf(engine, "SELECT id FROM t");
        if (ids == "1;2;3") return false;
        std::string expected = "1;2;3";
        for (int i = 0; i < kBigInsertRows; ++i)
            expected += ";" + std::to_string(100 + i);
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(rowsOf(engine, "SELECT v FROM t WHERE id = 3099"), std::string(60, char('a' + 2999 % 26)));
        return true;
    });
}

TEST(SQLWriteCrashTest, AKilledDropLeavesTheTableWholeOrGone) {
    killAtSpreadStages("DROP TABLE t", [](SQL& engine) {
        const bool there = engine.schema.has("t");
        EXPECT_EQ(fs::is_directory(std::string(engine.path) + "/t.table32"), there);
        if (there) {
            EXPECT_EQ(rowsOf(engine, "SELECT id FROM t"), "1;2;3");
        }
        return !there;
    });
}

TEST(SQLWriteCrashTest, AKilledUpdateLeavesEveryRowBeforeOrAfter) {
    killAtSpreadStages("UPDATE t SET id = id + 1, v = concat(v, '!')", [](SQL& engine) {
        const std::string ids = rowsOf(engine, "SELECT id FROM t ORDER BY id");
        if (ids == "1;2;3") return false;
        EXPECT_EQ(ids, "2;3;4");
        EXPECT_EQ(rowsOf(engine, "SELECT v FROM t ORDER BY id"), "x!;y!;z!");
        return true;
    });
}

// The primary key's index commits with the rows: after a kill, lookups through it find what a scan finds.
TEST(SQLWriteCrashTest, AKilledInsertIntoAKeyedTableKeepsItsIndexWithItsRows) {
    std::string sql = "INSERT INTO k VALUES ";
    for (int i = 0; i < kBigInsertRows; ++i)
        sql +=
            (i ? ", (" : "(") + std::to_string(100 + i) + ", '" + std::string(60, char('a' + i % 26)) + "')";
    killAtSpreadStages(sql, [](SQL& engine) {
        engine.indexAccess = false;
        const std::string scanned = rowsOf(engine, "SELECT v FROM k WHERE id IN (2, 100, 3099)");
        engine.indexAccess = true;
        const uint64_t lookups = engine.indexLookups;
        EXPECT_EQ(rowsOf(engine, "SELECT v FROM k WHERE id IN (2, 100, 3099)"), scanned);
        EXPECT_GT(engine.indexLookups, lookups);
        if (scanned == "y") return false;
        EXPECT_EQ(scanned, "y;" + std::string(60, 'a') + ";" + std::string(60, char('a' + 2999 % 26)));
        // The key stays unique across the reopening.
        EXPECT_EQ(errorOf([&] { engine.executeScript("INSERT INTO k VALUES (100, 'again')"); }),
                  "SQL error: duplicate value violates unique constraint on column 'id'");
        return true;
    });
}

} // namespace
} // namespace vx::test
