// The database: directory, lock, metadata, registry of tables, shutdown.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "store/StoreFiles.h"
#include "store/StoreSupport.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Table32;
using test::Table64;

// The handle is destroyed at the end of its block, so the reopen below can take the lock again.
// The second constructor argument creates the directory when true and expects it when false.
TEST(DatabaseTest, NewDatabaseHasItsLockAndDefaultLimit) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    {
        CDatabase db(cstr(path), true);
        // The whole listing is compared, so a temporary file left over from writing the metadata
        // would fail here too.
        EXPECT_EQ(test::entriesOf(path), (std::vector<std::string>{".lock", "meta.cvar"}));
        EXPECT_EQ(fs::file_size(path + "/.lock"), 0u);
        const cvar meta = test::readArchive(path + "/meta.cvar");
        // The limit and the record of the tables, none yet.
        EXPECT_EQ(meta.asMap().size(), 2u);
        // 1024 MiB: 1024 * 1048576 = 1073741824.
        EXPECT_EQ(static_cast<long long>(meta.at(cstr("memoryLimit_"))), 1073741824);
        EXPECT_TRUE(meta.at(cstr("tables_")).isMap());
        EXPECT_TRUE(meta.at(cstr("tables_")).asMap().empty());
    }
    CDatabase reopened(cstr(path), false);
    EXPECT_TRUE(fs::exists(path + "/.lock"));
}

TEST(DatabaseTest, MemoryLimitFigures) {
    test::TempDir dir;
    CDatabase_ db(cstr(dir.file("db")), true);
    // The low mark is nine tenths of the limit, rounded up: 1073741824 * 0.9 = 966367641.6, which
    // gives 966367642.
    EXPECT_EQ(db.lowMark_, 966367642u);
    EXPECT_EQ(db.evictPeriod_, 6u);
    EXPECT_EQ(db.saveInterval_.load(), 0.0);
    struct Case {
        uint64_t mebibytes, lowMark, period;
    };
    // The periods fit one unit per full 160 MiB and never less than one: 1 and 160 give 1, 320
    // gives 2, and the default 1024 gives 6. For 1 MiB the low mark of 943718.4 becomes 943719, so
    // it is rounded up and not to the nearest.
    for (const Case& c : {Case{1, 943719, 1}, Case{160, 150994944, 1}, Case{320, 301989888, 2}}) {
        db.setMemoryLimit(c.mebibytes);
        EXPECT_EQ(db.memoryLimit_, c.mebibytes * 1048576);
        EXPECT_EQ(db.lowMark_, c.lowMark);
        EXPECT_EQ(db.evictPeriod_, c.period);
    }
    // The limit is given in MiB and kept in bytes in 64 bits. 17592186044416 is 2^44, and times
    // 2^20 that is 2^64, which would wrap to zero.
    for (uint64_t bad : {uint64_t(0), uint64_t(17592186044416)})
        EXPECT_EQ(errorOf([&] { db.setMemoryLimit(bad); }), "invalid database memory limit");
    // The largest limit that fits: one MiB less than 2^64 bytes.
    db.setMemoryLimit(17592186044415);
    // Stored by the next save only.
    EXPECT_EQ(static_cast<long long>(test::readArchive(dir.file("db/meta.cvar")).at(cstr("memoryLimit_"))),
              1073741824);
}

TEST(DatabaseTest, OpenAndCreateRefusals) {
    test::TempDir dir;
    // Made absolute because the expected messages quote the path in that form.
    const std::string path = fs::absolute(dir.path()).string() + "/db";
    // The failed open must leave nothing at the path, or the create that follows would be refused
    // with "path exists".
    EXPECT_EQ(errorOf([&] { CDatabase db(cstr(path), false); }), "failed to open database lock: " + path);
    { CDatabase db(cstr(path), true); }
    EXPECT_EQ(errorOf([&] { CDatabase db(cstr(path), true); }), "path exists: " + path);
    // A trailing separator names the same directory.
    EXPECT_EQ(errorOf([&] { CDatabase db(cstr(path + "/"), true); }), "path exists: " + path);
    // Neither value is a positive whole number of MiB: 1048577 is one byte over 1 MiB. A stored
    // limit is checked at open just as one that is set.
    for (long long limit : {0LL, 1048577LL}) {
        cvar::map_t meta;
        meta.emplace(cstr("memoryLimit_"), cvar(limit));
        test::writeArchive(cvar(std::move(meta)), path + "/meta.cvar");
        EXPECT_EQ(errorOf([&] { CDatabase db(cstr(path), false); }), "invalid database memory limit");
    }
}

TEST(DatabaseTest, SecondHandleInThisProcessIsRefused) {
    test::TempDir dir;
    const std::string path = fs::absolute(dir.path()).string() + "/db";
    // Held by pointer so that the test can end this handle before the scope does and show that its
    // end frees the database.
    auto first = std::make_unique<CDatabase>(cstr(path), true);
    EXPECT_EQ(errorOf([&] { CDatabase db(cstr(path), false); }), "database is already open: " + path);
    first.reset();
    CDatabase again(cstr(path), false);
}

TEST(DatabaseTest, HandleInAnotherProcessIsRefused) {
    test::TempDir dir;
    const std::string path = fs::absolute(dir.path()).string() + "/db";
    { CDatabase db(cstr(path), true); }
    // Two pipes order the processes: the child writes to `ready` once it holds the database, and
    // waits on `release` until the parent has tried its own open.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The helper holds the database open until the test lets it go.
        ::close(ready[0]);
        ::close(release[1]);
        // The exit code tells the failures apart: 1 for an open that threw, 2 for a failed write,
        // 3 for a failed read.
        int code = 0;
        try {
            CDatabase db(cstr(path), false);
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) code = 2;
            // Blocks until the parent closes its write end; the end of file returns 0, which is no
            // error. The child closed its own copy of that end above, since with it open the read
            // would never return.
            if (::read(release[0], &c, 1) < 0) code = 3;
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    // If the child fails to open the database it exits without writing. The parent has closed its
    // copy of the write end, so the read then returns 0 and the assertion fails instead of
    // hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(errorOf([&] { CDatabase db(cstr(path), false); }), "database is already open: " + path);
    ::close(release[1]);
    int status = 0;
    // Waiting for the exit makes sure that the child's lock is gone before the open at the end.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    CDatabase db(cstr(path), false);
}

TEST(DatabaseTest, TableNamesAreChecked) {
    test::TempDir dir;
    CDatabase db(cstr(dir.file("db")), true);
    // The last name holds a NUL byte, so it is built with its length; from the plain literal the
    // string would end after "a" and be a valid name.
    const cstr names[] = {cstr(""),    cstr("."),    cstr(".."),
                          cstr("a/b"), cstr("a\\b"), cstr(std::string("a\0b", 3))};
    for (const cstr& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf([&] { db.createTable_<unsigned int>(name); }), "invalid table name: " + name);
        EXPECT_EQ(errorOf([&] { db.exists_(name, true); }), "invalid table name: " + name);
    }
    // Every other byte string is a name, case included.
    db.createTable_<unsigned int>(cstr("T"));
    // The directories of these two tables differ only in case, so the test needs a case-sensitive
    // file system.
    db.createTable_<unsigned int>(cstr("t"));
    db.createTable_<unsigned int>(cstr(".hidden"));
}

TEST(DatabaseTest, OneNameForBothWidths) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    CDatabase db(cstr(path), true);
    Table64* t = db.createTable_<unsigned long long>(cstr("t"));
    // A lookup hands out the registered table itself, not a second object for the same files.
    EXPECT_EQ(db.getTable_<unsigned long long>(cstr("t")), t);
    EXPECT_EQ(errorOf([&] { db.createTable_<unsigned int>(cstr("t")); }), "table exists: t");
    EXPECT_EQ(errorOf([&] { db.getTable_<unsigned int>(cstr("t")); }), "table row-ID width mismatch: t");
    EXPECT_EQ(errorOf([&] { db.getTable_<unsigned int>(cstr("u")); }), "invalid table: u");
    // exists_ looks at the disk, for the width asked.
    EXPECT_TRUE(db.exists_(cstr("t"), false));
    EXPECT_FALSE(db.exists_(cstr("t"), true));
    // A bare directory made behind the registry's back is enough for exists_, although getTable_
    // works from registered tables.
    fs::create_directory(path + "/loose.table32");
    EXPECT_TRUE(db.exists_(cstr("loose"), true));
}

TEST(DatabaseTest, TablesOpenWithTheDatabase) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    {
        CDatabase db(cstr(path), true);
        // No explicit save follows: the destructor at the end of the block has to write these
        // rows. Row ids start at 1 in each table.
        test::putRows(*db.createTable_<unsigned int>(cstr("a")), {"one", "two"});
        test::putRows(*db.createTable_<unsigned long long>(cstr("b")), {"three"});
    }
    // Entries without a table suffix must not stop the open or be taken for tables.
    fs::create_directory(path + "/ignored");
    test::writeFile(path + "/notes.txt", "x");
    {
        CDatabase db(cstr(path), false);
        EXPECT_EQ(test::readRows(*db.getTable_<unsigned int>(cstr("a"))),
                  (test::Rows{{1, "one"}, {2, "two"}}));
        EXPECT_EQ(test::readRows(*db.getTable_<unsigned long long>(cstr("b"))), (test::Rows{{1, "three"}}));
    }
    // Both directories now carry the name "a", one for each width. As a name covers both widths,
    // the open refuses the pair instead of choosing one.
    fs::copy(path + "/a.table32", path + "/a.table64", fs::copy_options::recursive);
    EXPECT_EQ(errorOf([&] { CDatabase db(cstr(path), false); }), "duplicate table name: a");
    // The failed open released its lock.
    fs::remove_all(path + "/a.table64");
    CDatabase db(cstr(path), false);
}

TEST(DatabaseTest, EraseAndRename) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    CDatabase db(cstr(path), true);
    test::putRows(*db.createTable_<unsigned int>(cstr("a")), {"one"});
    db.createTable_<unsigned int>(cstr("b"));
    // Erasing a name that is not registered is no error, unlike renaming one.
    db.eraseTable(cstr("missing"));
    // A table counts as occupying its own name, so renaming it to itself is refused and not
    // treated as a no-op.
    EXPECT_EQ(errorOf([&] { db.renameTable<unsigned int>(cstr("a"), cstr("a")); }), "table exists: a");
    EXPECT_EQ(errorOf([&] { db.renameTable<unsigned int>(cstr("a"), cstr("b")); }), "table exists: b");
    EXPECT_EQ(errorOf([&] { db.renameTable<unsigned int>(cstr("x"), cstr("y")); }), "invalid table: x");
    EXPECT_EQ(errorOf([&] { db.renameTable<unsigned long long>(cstr("a"), cstr("c")); }),
              "table row-ID width mismatch: a");
    // The registry does not know this directory, so the check for a free target has to look at the
    // disk as well.
    fs::create_directory(path + "/c.table32");
    const std::string target = fs::absolute(path).string() + "/c.table32";
    EXPECT_EQ(errorOf([&] { db.renameTable<unsigned int>(cstr("a"), cstr("c")); }),
              "table path exists: " + target);
    fs::remove(path + "/c.table32");

    // The rename saves the table first, so its rows move with it.
    db.renameTable<unsigned int>(cstr("a"), cstr("c"));
    EXPECT_FALSE(fs::exists(path + "/a.table32"));
    EXPECT_EQ(test::readRows(*db.getTable_<unsigned int>(cstr("c"))), (test::Rows{{1, "one"}}));
    EXPECT_EQ(errorOf([&] { db.getTable_<unsigned int>(cstr("a")); }), "invalid table: a");

    db.eraseTable(cstr("c"));
    EXPECT_FALSE(fs::exists(path + "/c.table32"));
    EXPECT_EQ(errorOf([&] { db.getTable_<unsigned int>(cstr("c")); }), "invalid table: c");
}

TEST(DatabaseTest, RenameThatCannotReopenMovesBack) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    CDatabase db(cstr(path), true);
    Table32* a = db.createTable_<unsigned int>(cstr("a"));
    // A table whose data page list was damaged on disk cannot be opened under its new name.
    test::writeFile(path + "/a.table32/data/meta.cvar", "damaged");
    // Marked clean so that the save at the start of the rename does not write the page list anew
    // and repair the damage.
    a->clean_ = true;
    // The message names the path under "b", which shows that the directory had already moved when
    // the open failed; the checks below see it moved back.
    EXPECT_EQ(errorOf([&] { db.renameTable<unsigned int>(cstr("a"), cstr("b")); }),
              "invalid archive: " + fs::absolute(path).string() + "/b.table32/data/meta.cvar");
    EXPECT_TRUE(fs::exists(path + "/a.table32"));
    EXPECT_FALSE(fs::exists(path + "/b.table32"));
    // The same object stays registered, so a pointer taken before the failed rename still refers
    // to the table.
    EXPECT_EQ(db.getTable_<unsigned int>(cstr("a")), a);
}

TEST(DatabaseTest, ShutdownSavesAndClosesEverything) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    CDatabase db(cstr(path), true);
    test::putRows(*db.createTable_<unsigned int>(cstr("a")), {"kept"});
    db.shutdown_();
    // A repeated shutdown does nothing and does not throw.
    db.shutdown_();
    const struct {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        {"exists_", [&] { db.exists_(cstr("a"), true); }},
        {"createTable_", [&] { db.createTable_<unsigned int>(cstr("b")); }},
        {"getTable_", [&] { db.getTable_<unsigned int>(cstr("a")); }},
        {"eraseTable", [&] { db.eraseTable(cstr("a")); }},
        {"renameTable", [&] { db.renameTable<unsigned int>(cstr("a"), cstr("b")); }},
        {"setSaveInterval", [&] { db.setSaveInterval(1); }},
    };
    // Even exists_, which looks only at the disk, is refused after shutdown. The two setters after
    // this loop are still accepted.
    for (const auto& c : calls)
        EXPECT_EQ(errorOf(c.call), "database is shut down") << c.what;
    db.setMemoryLimit(2);
    std::ostringstream errors;
    db.setErrorStream(errors);
    // The lock is released: another handle opens and finds the saved row.
    CDatabase other(cstr(path), false);
    EXPECT_EQ(test::readRows(*other.getTable_<unsigned int>(cstr("a"))), (test::Rows{{1, "kept"}}));
}

TEST(DatabaseTest, FailedShutdownKeepsTablesUntilDestruction) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    // Declared outside the block because the database's destructor writes to it, and it is read
    // only after that.
    std::ostringstream errors;
    {
        CDatabase db(cstr(path), true);
        db.setErrorStream(errors);
        test::putRows(*db.createTable_<unsigned int>(cstr("a")), {"row"});
        // A directory where the pending metadata file goes makes every save fail.
        fs::create_directory(path + "/meta.cvar.pending");
        // The failure reaches the caller as an exception, and the handle keeps its lock, as the
        // refused second open shows.
        const std::string message = errorOf([&] { db.shutdown_(); });
        EXPECT_TRUE(message.starts_with("failed to open output file: ")) << message;
        EXPECT_EQ(errorOf([&] { CDatabase again(cstr(path), false); }),
                  "database is already open: " + fs::absolute(path).string());
    }
    // The destructor tries the shutdown again with the obstacle still there. It reports the error
    // to the stream instead of throwing.
    EXPECT_TRUE(errors.str().starts_with("database shutdown failed: failed to open output file: "))
        << errors.str();
}

TEST(DatabaseTest, RemoveTreeStaysInsideTheDatabase) {
    test::TempDir dir;
    const std::string path = fs::absolute(dir.path()).string() + "/db";
    CDatabase_ db(cstr(path), true);
    fs::create_directories(path + "/sub/deeper");
    test::writeFile(dir.file("outside"), "x");
    // The root itself is refused, with or without a trailing separator. Two of the paths begin
    // with the database path but leave it through "..": "sub/../.." ends at the parent directory.
    // Comparing prefixes of the unresolved text would let them pass.
    for (const std::string& bad :
         {path, path + "/", path + "/sub/../..", dir.file("outside"), path + "/../outside"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(errorOf([&] { detail::removeTree(db, bad); }),
                  "attempted to remove file outside database: " + bad);
    }
    EXPECT_TRUE(fs::exists(dir.file("outside")));
    // A directory below the root goes with its contents, here "deeper"; a path that does not exist
    // is accepted without an error.
    detail::removeTree(db, path + "/sub");
    EXPECT_FALSE(fs::exists(path + "/sub"));
    detail::removeTree(db, path + "/missing");
}

} // namespace
} // namespace vx
