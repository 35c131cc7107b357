// The schema file and its change journal: changes, recovery of journals as a crash leaves them, and
// children killed at every replacement step of a CREATE and a DROP.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>

#include "platform/File.h"
#include "sql/SQLSupport.h"
#include "support/Child.h"
#include "sys/cSaveAtomicDetail.h"

namespace fs = std::filesystem;

namespace vx::test {
namespace {

// Reads a saved file back as a value, so that the tests can compare what is on disk with the
// schema the engine holds in memory.
cvar loadFile(const std::string& path) {
    cvar v;
    v.open(cstr(path));
    return v;
}

// The smallest entry the tests need: one i8 column named a and an empty index list. The flag kept
// under big has to agree with the width passed to changeSchema or written into a journal, since
// the width decides which directory belongs to the table.
cvar tableEntry(bool big) {
    cvar field;
    field["#"] = "a";
    field["type"] = "i8";
    cvar entry;
    entry["fields"] = cvar({field});
    entry["indices"] = cvar(cvar::vector_t());
    entry["big"] = big;
    return entry;
}

// Builds the next schema from a given one. The tests go on using the schema they passed in as the
// state before the change, so it has to stay as it was.
cvar withTable(cvar schema, const char* name, bool big) {
    schema[cstr(name)] = tableEntry(big);
    return schema;
}

cvar withoutTable(cvar schema, const char* name) {
    schema.erase(cstr(name));
    return schema;
}

cvar emptySchema() {
    return cvar(cvar::map_t());
}

// The members initialize each other in the order they are declared: db needs dir, schema needs db,
// and journal needs schema. Tests declare a Paths before the engine, so the engine is destroyed
// before the temporary directory is.
struct Paths {
    TempDir dir;
    std::string db = dir.file("db");
    std::string schema = db + ".sqlschema.cvar";
    std::string journal = schema + ".change";
    // The row-ID width is part of the directory name: t with big false is db/t.table32, with big
    // true db/t.table64. Both can therefore exist side by side.
    std::string table(const char* name, bool big) const {
        return db + "/" + name + (big ? ".table64" : ".table32");
    }
};

// The table name and both flags are taken as cvar rather than as string and bool, so that the
// malformed journals can carry a number or a text in their place.
cvar journalOf(const cvar& before, const cvar& after, const cvar& table, const cvar& big,
               const cvar& create) {
    cvar j;
    j["before"] = before;
    j["after"] = after;
    j["table"] = table;
    j["big"] = big;
    j["create"] = create;
    return j;
}

TEST(SQLSchemaTest, CreateAndDropGoThroughTheJournal) {
    Paths p;
    SQL engine(nullptr, cstr(p.db), true);
    // changeSchema takes the whole next schema, not a difference. The second call starts from
    // engine.schema after the first one, so a first change missing in memory would also be missing
    // from the final result.
    engine.changeSchema(withTable(engine.schema, "t", false), "t", false, true);
    engine.changeSchema(withTable(engine.schema, "w", true), "w", true, true);
    EXPECT_TRUE(fs::is_directory(p.table("t", false)));
    EXPECT_TRUE(fs::is_directory(p.table("w", true)));
    EXPECT_FALSE(fs::exists(p.journal));
    // Built from the empty schema instead of engine.schema, so that the memory and the file are
    // both held against an independent value.
    cvar expected = withTable(withTable(emptySchema(), "t", false), "w", true);
    EXPECT_TRUE(engine.schema == expected);
    EXPECT_TRUE(loadFile(p.schema) == expected);
    engine.changeSchema(withoutTable(engine.schema, "t"), "t", false, false);
    EXPECT_FALSE(fs::exists(p.table("t", false)));
    expected = withTable(emptySchema(), "w", true);
    EXPECT_TRUE(engine.schema == expected);
    EXPECT_TRUE(loadFile(p.schema) == expected);
    EXPECT_FALSE(fs::exists(p.journal));
}

TEST(SQLSchemaTest, RefusedChangesWriteNothing) {
    Paths p;
    SQL engine(nullptr, cstr(p.db), true);
    // The last name needs its explicit length: without it the literal would end at the zero byte
    // and become the valid name a.
    for (const cstr& name : {cstr(""), cstr("."), cstr(".."), cstr("a/b"), cstr("a\\b"), cstr("a\0b", 3)}) {
        EXPECT_EQ(errorOf([&] { engine.changeSchema(emptySchema(), name, false, true); }),
                  "SQL error: invalid table name: " + name);
        EXPECT_FALSE(fs::exists(p.journal));
    }
    // Anything at the table's place blocks a create, a plain file too.
    writeFile(p.table("f", false), "x");
    // Both obstacles have the other width than the table to be created: f is a 32-bit file against
    // a 64-bit create, g a 64-bit directory against a 32-bit create. Either place being taken is
    // enough to refuse.
    fs::create_directory(p.table("g", true));
    EXPECT_EQ(errorOf([&] { engine.changeSchema(withTable(engine.schema, "f", true), "f", true, true); }),
              "SQL error: table already exists without SQL schema: f");
    EXPECT_EQ(errorOf([&] { engine.changeSchema(withTable(engine.schema, "g", false), "g", false, true); }),
              "SQL error: table already exists without SQL schema: g");
    EXPECT_FALSE(fs::exists(p.journal));
    EXPECT_TRUE(loadFile(p.schema) == emptySchema());
}

TEST(SQLSchemaTest, AFailedCreateRollsBackAndPassesTheErrorOn) {
    Paths p;
    SQL engine(nullptr, cstr(p.db), true);
    // With the store shut down the change fails with the store's own message, which has no SQL
    // error prefix and has to reach the caller unaltered.
    engine.database.shutdown_();
    EXPECT_EQ(errorOf([&] { engine.changeSchema(withTable(engine.schema, "t", false), "t", false, true); }),
              "database is shut down");
    EXPECT_FALSE(fs::exists(p.journal));
    EXPECT_TRUE(engine.schema == emptySchema());
    EXPECT_TRUE(loadFile(p.schema) == emptySchema());
}

TEST(SQLSchemaTest, DroppingATableWhoseDirectoryVanished) {
    Paths p;
    {
        SQL engine(nullptr, cstr(p.db), true);
        // The schema file now names a table that has no directory. Without a journal the next
        // opening takes the file as it is, which the assertion on t below depends on.
        vx::detail::saveVarAtomic(withTable(emptySchema(), "t", false), cstr(p.schema));
    }
    SQL engine(nullptr, cstr(p.db), false);
    ASSERT_TRUE(engine.schema.has("t"));
    engine.changeSchema(withoutTable(engine.schema, "t"), "t", false, false);
    EXPECT_TRUE(engine.schema == emptySchema());
    EXPECT_TRUE(loadFile(p.schema) == emptySchema());
}

// A database with the table directories named, made by the store itself, closed again.
void makeDatabase(const Paths& p, std::initializer_list<std::pair<const char*, bool>> tables) {
    CDatabase db(cstr(p.db), true);
    for (const auto& [name, big] : tables) {
        // The template argument is the row-ID type and selects the directory: unsigned long long
        // makes a .table64, unsigned int a .table32.
        if (big)
            db.createTable_<unsigned long long>(cstr(name));
        else
            db.createTable_<unsigned int>(cstr(name));
    }
}

// The directory decides the outcome. A create whose directory exists and a drop whose directory is
// gone are completed with the after schema; otherwise the before schema stays. In each case
// completed equals create == directoryThere.
TEST(SQLSchemaTest, OpeningCompletesOrRollsBackAJournal) {
    const cvar before = withTable(emptySchema(), "old", false);
    const struct {
        bool create;
        bool big;
        bool directoryThere;
        bool thirtyTwoThere;
        bool completed;
    } cases[] = {
        {true, false, true, false, true},   // created: the table enters the schema
        {true, false, false, false, false}, // the creation did not happen
        {false, false, true, false, false}, // not dropped
        {false, false, false, false, true}, // the table is gone
        {true, true, true, false, true},
        // A 64-bit change looks at the 64-bit directory only.
        {true, true, false, true, false},
        {false, true, false, true, true},
    };
    for (const auto& c : cases) {
        Paths p;
        // The table old is in both schemas and on disk, so its entry has to survive whichever way
        // the journal is settled.
        std::vector<std::pair<const char*, bool>> tables = {{"old", false}};
        if (c.directoryThere) tables.push_back({"t", c.big});
        if (c.thirtyTwoThere) tables.push_back({"t", false});
        {
            CDatabase db(cstr(p.db), true);
            for (const auto& [name, big] : tables) {
                if (big)
                    db.createTable_<unsigned long long>(cstr(name));
                else
                    db.createTable_<unsigned int>(cstr(name));
            }
        }
        // A create leads from before to with, a drop from with back to before. For the drop whose
        // directory is still there, old is with, after is before, and the expected schema is with.
        const cvar with = withTable(before, "t", c.big);
        const cvar after = c.create ? with : before;
        const cvar old = c.create ? before : with;
        // The file holds the old schema in every case, as if the crash came before it was
        // replaced. A completed case therefore has to write the after schema to disk too, not just
        // adopt it in memory.
        vx::detail::saveVarAtomic(old, cstr(p.schema));
        vx::detail::saveVarAtomic(journalOf(old, after, "t", c.big, c.create), cstr(p.journal));
        SQL engine(nullptr, cstr(p.db), false);
        const cvar& expected = c.completed ? after : old;
        EXPECT_TRUE(engine.schema == expected) << c.create << c.big << c.directoryThere;
        EXPECT_TRUE(loadFile(p.schema) == expected);
        EXPECT_FALSE(fs::exists(p.journal));
    }
}

TEST(SQLSchemaTest, ADropWhoseRemovalStoppedPartWayIsFinished) {
    Paths p;
    makeDatabase(p, {});
    // What the store leaves when a drop stops inside its removal: the table moved aside, partly removed.
    const std::string staged = p.table("t", false) + ".pending";
    // Only the .pending directory exists, not the table's own. The drop thus counts as done, and
    // opening still has to clear the remains besides settling the journal.
    fs::create_directories(staged + "/1.index");
    writeFile(staged + "/meta.cvar", "x");
    const cvar with = withTable(emptySchema(), "t", false);
    vx::detail::saveVarAtomic(with, cstr(p.schema));
    vx::detail::saveVarAtomic(journalOf(with, emptySchema(), "t", false, false), cstr(p.journal));
    SQL engine(nullptr, cstr(p.db), false);
    EXPECT_TRUE(engine.schema == emptySchema());
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(p.journal));
}

TEST(SQLSchemaTest, APlainFileAtTheTablePlaceCountsAsAbsent) {
    Paths p;
    // The engine is opened before the journal is written, so the recovery under test is the
    // explicit call below and not the one made on opening.
    SQL engine(nullptr, cstr(p.db), true);
    writeFile(p.table("t", false), "not a directory");
    vx::detail::saveVarAtomic(
        journalOf(emptySchema(), withTable(emptySchema(), "t", false), "t", false, true), cstr(p.journal));
    engine.recoverSchemaChange();
    EXPECT_TRUE(engine.schema == emptySchema());
    EXPECT_FALSE(fs::exists(p.journal));
    fs::remove(p.table("t", false));
}

TEST(SQLSchemaTest, AMalformedJournalStopsEverything) {
    const cvar good = emptySchema();
    // Each journal breaks one rule: the table must be a text and a valid name, big and create must
    // be booleans, and before and after must be maps.
    const cvar malformed[] = {
        journalOf(good, good, "..", false, true),       journalOf(good, good, "a/b", false, true),
        journalOf(good, good, "a\\b", false, true),     journalOf(good, good, "", false, true),
        journalOf(good, good, int64_t(5), false, true), journalOf(good, good, "t", int64_t(1), true),
        journalOf(good, good, "t", false, "yes"),       journalOf(cvar({int64_t(1)}), good, "t", false, true),
        journalOf(good, cvar(), "t", false, true),
    };
    for (const cvar& journal : malformed) {
        Paths p;
        makeDatabase(p, {});
        vx::detail::saveVarAtomic(journal, cstr(p.journal));
        EXPECT_EQ(errorOf([&] { SQL(nullptr, cstr(p.db), false); }),
                  "SQL error: invalid pending schema change")
            << journal.toString();
        // The journal has to outlast the failed opening, so that a further attempt meets it again
        // instead of starting from an unsettled schema.
        EXPECT_TRUE(fs::exists(p.journal));
    }
    // A journal that is no map, or lacks a key, fails with the value model's error and stays too.
    for (const cvar& journal :
         {cvar({int64_t(1)}), withoutTable(journalOf(good, good, "t", false, true), "before")}) {
        Paths p;
        makeDatabase(p, {});
        vx::detail::saveVarAtomic(journal, cstr(p.journal));
        const std::string error = errorOf([&] { SQL(nullptr, cstr(p.db), false); });
        // Two checks are needed: the first demands that something was thrown at all, the second
        // that it was not the error for a journal with wrong contents.
        EXPECT_NE(error, "<no error>");
        EXPECT_NE(error, "SQL error: invalid pending schema change");
        EXPECT_TRUE(fs::exists(p.journal));
    }
    // One that appears under an open engine stops every statement and insert until it is removed.
    Paths p;
    SQL engine(nullptr, cstr(p.db), true);
    vx::detail::saveVarAtomic(malformed[0], cstr(p.journal));
    EXPECT_EQ(errorOf([&] { engine.executeScript("select 1"); }), "SQL error: invalid pending schema change");
    // No rows are passed and table t does not exist, yet the journal's error is expected, so the
    // journal has to be looked at before the statement's table.
    CVector<cvar> rows;
    EXPECT_EQ(errorOf([&] { engine.insertRows("insert into t values (?)", rows); }),
              "SQL error: invalid pending schema change");
    fs::remove(p.journal);
    // The same engine works again once the file is gone, so the failure is not remembered.
    EXPECT_NO_THROW(engine.executeScript("select 1"));
}

// Kills the process at the countdown's replacement step.
int killCountdown = 0;
// A countdown of 1 kills at the first call, 2 at the second. Beyond zero the value goes negative
// and no longer matches. SIGKILL cannot be caught, so no destructor gets to tidy up.
void killAtCountdown(rk::ReplaceStage) {
    if (--killCountdown == 0) ::raise(SIGKILL);
}

// Runs a change in a child killed at the first, second, ... replacement step until one runs through;
// after each kill the database opens, no journal is left and the schema agrees with the directories.
void killAtEveryStep(bool create) {
    int completed = 0;
    int rolledBack = 0;
    bool finished = false;
    // If a change passes N replacement stages, steps 1 to N end in a kill and step N + 1 runs
    // through. The bound of 200 only ends the loop should no run get that far, which the check on
    // finished then reports.
    for (int step = 1; step < 200 && !finished; ++step) {
        Paths p;
        {
            // The block closes this engine before the child opens the same database. A drop needs
            // its table to exist first.
            SQL engine(nullptr, cstr(p.db), true);
            if (!create) engine.changeSchema(withTable(engine.schema, "t", false), "t", false, true);
        }
        const int status = runInChild([&] {
            SQL engine(nullptr, cstr(p.db), false);
            // Armed after the engine is open, so that the countdown covers the steps of
            // changeSchema and none of the opening.
            killCountdown = step;
            rk::replaceStageHook = killAtCountdown;
            const cvar next =
                create ? withTable(engine.schema, "t", false) : withoutTable(engine.schema, "t");
            engine.changeSchema(next, "t", false, create);
        });
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            finished = true;
        } else {
            // Any other end, such as a nonzero exit or a different signal, is a failure of the
            // child itself and stops the helper.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << step;
        }
        // This opening does the recovery; the checks below look at what it leaves.
        SQL engine(nullptr, cstr(p.db), false);
        EXPECT_FALSE(fs::exists(p.journal)) << step;
        EXPECT_FALSE(fs::exists(p.table("t", false) + ".pending")) << step;
        // For both kinds of change there == create means that it took effect: the directory is
        // present after a create, absent after a drop.
        const bool there = fs::is_directory(p.table("t", false));
        EXPECT_EQ(engine.schema.has("t"), there) << step;
        EXPECT_TRUE(loadFile(p.schema) == engine.schema) << step;
        (there == create ? completed : rolledBack) += 1;
        if (finished) {
            EXPECT_EQ(there, create);
        }
    }
    EXPECT_TRUE(finished);
    // The run that was not killed counts once, so more than one means that some killed run was
    // completed on reopening. The next check asks for a killed run that was rolled back.
    EXPECT_GT(completed, 1);
    EXPECT_GT(rolledBack, 0);
}

TEST(SQLSchemaTest, ACreateKilledAtAnyStepIsCompletedOrRolledBack) {
    killAtEveryStep(true);
}

TEST(SQLSchemaTest, ADropKilledAtAnyStepIsCompletedOrRolledBack) {
    killAtEveryStep(false);
}

} // namespace
} // namespace vx::test
