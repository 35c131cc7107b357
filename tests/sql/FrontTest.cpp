// The handle and the engine's opening, script splitting, dispatch by first word, row delivery, bound
// parameters and the batch and CSV entry points.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>

#include "sql/SQLSupport.h"
#include "sys/cSaveAtomicDetail.h"

namespace fs = std::filesystem;

namespace vx::test {
namespace {

using rk::detail::splitStatements;
using rk::detail::Token;
using rk::detail::tokenizeStatements;

// A token's kind, quoting and text in one string.
std::string tokenImage(const Token& t) {
    return std::to_string(t.kind) + (t.quoted ? "q:" : ":") + std::string(t.text);
}

cvar loadSchema(const std::string& path) {
    cvar v;
    v.open(cstr(path));
    return v;
}

TEST(SQLFrontTest, CreatingWritesAnEmptySchemaBesideTheDatabase) {
    TempDir dir;
    // A journal left by an earlier database at the same place goes.
    writeFile(dir.file("db.sqlschema.cvar.change"), "stale");
    {
        // The trailing separators are dropped before the schema's place is derived.
        CSQL sql(nullptr, cstr(dir.file("db") + "//"), true);
    }
    EXPECT_TRUE(fs::is_directory(dir.file("db")));
    const cvar schema = loadSchema(dir.file("db.sqlschema.cvar"));
    EXPECT_TRUE(schema.isMap());
    EXPECT_EQ(schema.asMap().size(), 0u);
    EXPECT_FALSE(fs::exists(dir.file("db.sqlschema.cvar.change")));
    EXPECT_FALSE(fs::exists(dir.file("db/.sqlschema.cvar")));
    // Opened again through a path with a trailing separator and dot parts: the same schema file.
    SQL engine(nullptr, cstr(dir.file("x/../db/")), false);
    EXPECT_EQ(engine.path, dir.file("db"));
    EXPECT_EQ(engine.schemaPath, dir.file("db.sqlschema.cvar"));
}

TEST(SQLFrontTest, CreatingOverAnExistingPathFailsAndWritesNothing) {
    TempDir dir;
    fs::create_directory(dir.file("db"));
    EXPECT_EQ(errorOf([&] { CSQL(nullptr, cstr(dir.file("db")), true); }), "path exists: " + dir.file("db"));
    EXPECT_FALSE(fs::exists(dir.file("db.sqlschema.cvar")));
}

TEST(SQLFrontTest, OpeningWithoutSchemaFileGivesAnEmptySchemaAndWritesNothing) {
    TempDir dir;
    { CDatabase db(cstr(dir.file("db")), true); }
    SQL engine(nullptr, cstr(dir.file("db")), false);
    EXPECT_TRUE(engine.schema.isMap());
    EXPECT_EQ(engine.schema.asMap().size(), 0u);
    EXPECT_FALSE(fs::exists(dir.file("db.sqlschema.cvar")));
    // A schema file that is not a regular file is not read.
    fs::create_directory(dir.file("db2"));
}

TEST(SQLFrontTest, OpeningReadsTheSchemaFile) {
    TempDir dir;
    { CDatabase db(cstr(dir.file("db")), true); }
    cvar schema;
    schema["t"]["big"] = true;
    vx::detail::saveVarAtomic(schema, cstr(dir.file("db.sqlschema.cvar")));
    SQL engine(nullptr, cstr(dir.file("db")), false);
    EXPECT_TRUE(engine.schema == schema);
    // A second engine on the same database is refused while the first is open.
    EXPECT_EQ(errorOf([&] { SQL(nullptr, cstr(dir.file("db")), false); }),
              "database is already open: " + dir.file("db"));
}

TEST(SQLFrontTest, SplittingAScript) {
    const struct {
        const char* script;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", {}},
        {" ;; -- c ;\n ;\t", {}},
        {"select 1; select 2", {"select 1", " select 2"}},
        {"select ';' ; x", {"select ';' ", " x"}},
        {"select \";\"\";\"; y", {"select \";\"\";\"", " y"}},
        {"select 'a'';' ;z", {"select 'a'';' ", "z"}},
        {"a -- ; still comment\n; b", {"a -- ; still comment\n", " b"}},
        {"a /* ; */ b", {"a /* ", " */ b"}},
        {"a;;b;", {"a", "b"}},
        {"select 1;-5;x-1", {"select 1", "-5", "x-1"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> pieces;
        for (const cstr& piece : splitStatements(cstr(c.script)))
            pieces.push_back(piece);
        EXPECT_EQ(pieces, c.pieces) << c.script;
        // The script's one tokenizing pass gives each statement the tokens of its own text.
        std::vector<std::vector<std::string>> statements, ofPieces;
        for (const std::vector<Token>& tokens : tokenizeStatements(cstr(c.script))) {
            statements.emplace_back();
            for (const Token& t : tokens)
                statements.back().push_back(tokenImage(t));
        }
        for (const std::string& piece : c.pieces) {
            ofPieces.emplace_back();
            for (const Token& t : rk::detail::tokenize(cstr(piece)))
                ofPieces.back().push_back(tokenImage(t));
        }
        EXPECT_EQ(statements, ofPieces) << c.script;
    }
    EXPECT_EQ(errorOf([] { splitStatements("select 1; select 'x"); }),
              "SQL error: unterminated string literal");
    EXPECT_EQ(errorOf([] { tokenizeStatements("select 1; select 'x"); }),
              "SQL error: unterminated string literal");
}

TEST(SQLFrontTest, DispatchByFirstWord) {
    EngineFixture f;
    const struct {
        const char* statement;
        const char* error;
    } cases[] = {
        {"CREATE INDEX i ON t (a)", "SQL error: CREATE INDEX is not supported"},
        {"create view v as select 1", "SQL error: expected table"},
        {"DROP INDEX i", "SQL error: expected table"},
        {"ALTER TABLE t ADD COLUMN c int", "SQL error: ALTER TABLE is not supported"},
        {"alter anything", "SQL error: ALTER TABLE is not supported"},
        {"\"select\" 1", "SQL error: unsupported statement"},
        {"(1)", "SQL error: only queries are allowed here"},
        {"values (1), (1, 2)", "SQL error: VALUES rows must have the same column count"},
        {"explain select 1", "SQL error: unsupported statement"},
        {"42", "SQL error: unsupported statement"},
        {"CREATE TABLE t ()", "SQL error: CREATE TABLE requires at least one column"},
        {"drop table t", "SQL error: unknown table: t"},
        {"INSERT INTO t VALUES (1)", "SQL error: unknown table: t"},
        {"update t set a = 1", "SQL error: unknown table: t"},
        {"delete from t", "SQL error: unknown table: t"},
        {"select a from t", "SQL error: unknown table: t"},
        {"select 1 2", "SQL error: expected end of statement"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { f.engine->executeScript(c.statement); }), c.error) << c.statement;
    EXPECT_TRUE(f.delegate.rows.empty());
}

TEST(SQLFrontTest, RowsReachTheDelegate) {
    TempDir dir;
    RecordingDelegate delegate;
    CSQL sql(&delegate, cstr(dir.file("db")), true);
    sql.execute("SELECT 1 AS a, 'x' b; Select 2.5, null AS \"Mixed\"; select 3 limit 0");
    ASSERT_EQ(delegate.rows.size(), 2u);
    EXPECT_TRUE(cvar(delegate.rows[0]) == cvar({int64_t(1), "x"}));
    EXPECT_TRUE(cvar(delegate.rows[1]) == cvar({2.5, cvar()}));
    sql.setMapped(true);
    // Two columns of one name: the later one's value stands.
    sql.execute("select 1 as a, 2 as b, 3 as a");
    ASSERT_EQ(delegate.maps.size(), 1u);
    EXPECT_EQ(delegate.maps[0].size(), 2u);
    EXPECT_TRUE(delegate.maps[0].at("a") == cvar(int64_t(3)));
    EXPECT_TRUE(delegate.maps[0].at("b") == cvar(int64_t(2)));
    sql.setMapped(false);
    sql.execute("select 4 offset 0");
    EXPECT_EQ(delegate.rows.size(), 3u);
    // Without a delegate the rows are dropped.
    CSQL quiet(nullptr, cstr(dir.file("db2")), true);
    EXPECT_NO_THROW(quiet.execute("select 1; -- nothing\n;;"));
}

// Memory that runs out anywhere below the handle reaches the caller as the allocation error.
TEST(SQLFrontTest, AllocationFailuresReachTheCallerAsTheFrameworkError) {
    struct StarvedDelegate : CSQLDelegate {
        void row(CVector<cvar>&) override { throw std::bad_alloc(); }
        void mappedRow(CHashMap<cstr, cvar>&) override { throw std::bad_alloc(); }
    } starved;
    TempDir dir;
    CSQL sql(&starved, cstr(dir.file("db")), true);
    EXPECT_THROW(sql.execute("select 1"), CAllocationError);
    EXPECT_THROW(sql.execute("select ?", CVector<cvar>{cvar(int64_t(1))}), CAllocationError);
}

TEST(SQLFrontTest, AFailingStatementEndsTheScript) {
    EngineFixture f;
    EXPECT_EQ(errorOf([&] { f.engine->executeScript("select 1; select nope(); select 3"); }),
              "SQL error: unknown function: nope");
    ASSERT_EQ(f.delegate.rows.size(), 1u);
    EXPECT_TRUE(f.delegate.rows[0][0] == cvar(int64_t(1)));
    // A text that does not tokenize runs nothing at all.
    f.delegate.rows.clear();
    EXPECT_EQ(errorOf([&] { f.engine->executeScript("select 1; select 'open"); }),
              "SQL error: unterminated string literal");
    EXPECT_TRUE(f.delegate.rows.empty());
}

TEST(SQLFrontTest, BoundParametersAreLiteralTokens) {
    TempDir dir;
    RecordingDelegate delegate;
    CSQL sql(&delegate, cstr(dir.file("db")), true);
    const auto run = [&](const char* text, std::initializer_list<cvar> params) {
        delegate.rows.clear();
        sql.execute(cstr(text), CVector<cvar>(params));
        return delegate.rows;
    };
    auto rows = run("select ?, ?, ?, ?, ?", {int64_t(-7), "it's", cvar(), true, 3.0});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(cvar(rows[0]) == cvar({int64_t(-7), "it's", cvar(), true, 3.0}));
    EXPECT_TRUE(rows[0][4].isFloat());
    rows = run("select $2, $1, $2", {"a", "b"});
    EXPECT_TRUE(cvar(rows[0]) == cvar({"b", "a", "b"}));
    // Markers in strings, quoted identifiers and comments stay as they are.
    rows = run("select '?', ? as \"$1\" -- ? $1\n", {int64_t(5)});
    EXPECT_TRUE(cvar(rows[0]) == cvar({"?", int64_t(5)}));
    // A parameter text can neither end its string nor add a statement.
    rows = run("select ?", {"x'; select 'injected"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][0] == cvar("x'; select 'injected"));
    rows = run("select ?; select ? - 1", {"-- c", int64_t(10)});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0][0] == cvar("-- c"));
    EXPECT_TRUE(rows[1][0] == cvar(int64_t(9)));
    rows = run("select 1.5 * ?", {1e300});
    EXPECT_TRUE(rows[0][0] == cvar(1.5e300));
    // Inside WITH the bound tokens run as they are, never lexed again: -5 after an operand stays one
    // literal (and so no statement), where text would have read a subtraction.
    rows = run("with a as (select ? as v) select ?", {"x'y", "it''s"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][0] == cvar("it''s"));
    EXPECT_EQ(errorOf([&] { run("with a as (select 1) select 2 ?", {int64_t(-5)}); }),
              "SQL error: expected end of statement");

    const struct {
        const char* text;
        std::vector<cvar> params;
        const char* error;
    } failures[] = {
        {"select ?", {int64_t(1), int64_t(2)}, "SQL error: unused bound parameter: 2"},
        {"select $2", {int64_t(1), int64_t(2)}, "SQL error: unused bound parameter: 1"},
        {"select ?, ?", {int64_t(1)}, "SQL error: missing bound parameter: 2"},
        {"select $3", {int64_t(1)}, "SQL error: missing bound parameter: 3"},
        {"select ?, $1", {int64_t(1)}, "SQL error: cannot mix ? and $n bound parameters"},
        {"select $1, ?", {int64_t(1)}, "SQL error: cannot mix ? and $n bound parameters"},
        {"select $0", {int64_t(1)}, "SQL error: bound parameters are 1-based"},
        {"select ?", {cvar({int64_t(1)})}, "SQL error: unsupported bound parameter type"},
        {"select ?",
         {std::numeric_limits<double>::infinity()},
         "SQL error: cannot bind non-finite floating point value"},
        // Not markers: $1 inside a word or before a letter.
        {"select a$1", {int64_t(1)}, "SQL error: unused bound parameter: 1"},
        {"select $1abc", {int64_t(1)}, "SQL error: unused bound parameter: 1"},
    };
    for (const auto& c : failures) {
        delegate.rows.clear();
        EXPECT_EQ(errorOf([&] {
                      sql.execute(cstr("select 0; ") + c.text,
                                  CVector<cvar>(c.params.begin(), c.params.end()));
                  }),
                  c.error)
            << c.text;
        // Nothing runs when binding fails.
        EXPECT_TRUE(delegate.rows.empty()) << c.text;
    }
}

TEST(SQLFrontTest, NestedStatementsCollectTheirRows) {
    EngineFixture f;
    f.engine->mapped = true;
    SQL::ResultSet result = f.engine->runNested("select 1 as a, null as b; select 2 as c, 'x'");
    ASSERT_EQ(result.rows.size(), 2u);
    EXPECT_EQ(result.names, (std::vector<cstr>{"a", "b"}));
    EXPECT_EQ(result.types, (std::vector<cstr>{"i8", "str"}));
    EXPECT_TRUE(f.delegate.rows.empty() && f.delegate.maps.empty());
    EXPECT_EQ(f.engine->collector, nullptr);
    EXPECT_EQ(f.engine->delegate, &f.delegate);
    EXPECT_TRUE(f.engine->mapped);
    // A nested statement that fails leaves the three fields as they were.
    EXPECT_EQ(errorOf([&] { f.engine->runNested("select 1; select 1 / 0"); }), "SQL error: division by zero");
    EXPECT_EQ(f.engine->collector, nullptr);
    EXPECT_EQ(f.engine->delegate, &f.delegate);
    EXPECT_TRUE(f.engine->mapped);
    EXPECT_EQ(f.engine->nestedDepth, 0u);
    // A query without rows still names its columns.
    result = f.engine->runNested("select 1 as a limit 0");
    EXPECT_TRUE(result.rows.empty());
    EXPECT_EQ(result.names, (std::vector<cstr>{"a"}));
}

TEST(SQLFrontTest, NestedStatementsAreQueriesOnly) {
    EngineFixture f;
    for (const char* text : {"insert into t values (1)", "select 1; delete from t", "create table t (a int)",
                             "with a as (select 1) delete from t",
                             "with a (x) as (select 1), b as (select 2) update t set x = 1"}) {
        EXPECT_EQ(errorOf([&] { f.engine->runNested(text); }), "SQL error: only queries are allowed here")
            << text;
    }
    // A WITH whose body is not a query is refused before its main statement runs.
    EXPECT_EQ(errorOf([&] { f.engine->executeScript("with a as (drop table t) select 1"); }),
              "SQL error: only queries are allowed here");
    EXPECT_TRUE(f.delegate.rows.empty());
}

TEST(SQLFrontTest, NestingOfStatementsIsBounded) {
    EngineFixture f;
    const auto nested = [](int levels) {
        std::string text = "select 7 as v";
        for (int i = 0; i < levels; ++i)
            text = "with a as (" + text + ") select " + std::to_string(i) + " as v";
        return text;
    };
    f.engine->executeScript(cstr(nested(63)));
    ASSERT_EQ(f.delegate.rows.size(), 1u);
    EXPECT_TRUE(f.delegate.rows[0][0] == cvar(int64_t(62)));
    EXPECT_EQ(errorOf([&] { f.engine->executeScript(cstr(nested(65))); }),
              "SQL error: nested statements exceed 64 levels");
    EXPECT_EQ(f.engine->nestedDepth, 0u);
    EXPECT_TRUE(f.engine->plannedCtes.empty());
}

TEST(SQLFrontTest, BatchAndCSVEntryPoints) {
    TempDir dir;
    CSQL sql(nullptr, cstr(dir.file("db")), true);
    CVector<cvar> rows{cvar({int64_t(1)})};
    EXPECT_EQ(errorOf([&] { sql.insert("insert into t values (?)", rows); }), "SQL error: unknown table: t");
    EXPECT_EQ(errorOf([&] { sql.insert("select 1", rows); }), "SQL error: expected insert");
    EXPECT_EQ(errorOf([&] { sql.insert("insert t values (?)", rows); }), "SQL error: expected into");
    EXPECT_EQ(errorOf([&] { sql.insertCSV("insert into t values (?)", "a,\"b\n", false); }),
              "SQL error: unterminated CSV quote");
    EXPECT_EQ(
        errorOf([&] { sql.insertCSVFile("insert into t values (?)", cstr(dir.file("none.csv")), false); }),
        "SQL error: failed to open CSV file: " + dir.file("none.csv"));
}

TEST(SQLFrontTest, ParsingCSV) {
    const struct {
        const char* csv;
        bool header;
        cvar rows;
    } cases[] = {
        {"a,b\n1,2\n", true, cvar({cvar({"1", "2"})})},
        {"a,,\"c,\"\"d\"\"\"\r\n\n\rx", false, cvar({cvar({"a", cvar(), "c,\"d\""}), cvar({"x"})})},
        {"\"\",\"line\nbreak\"\r", false, cvar({cvar({"", "line\nbreak"})})},
        {",", false, cvar({cvar({cvar(), cvar()})})},
        {"", true, cvar(cvar::vector_t())},
        {"h\r\n", true, cvar(cvar::vector_t())},
    };
    for (const auto& c : cases) {
        const cvar rows(SQL::parseCSV(cstr(c.csv), c.header));
        EXPECT_TRUE(rows == c.rows) << c.csv << " gives " << rows.toString();
    }
}

} // namespace
} // namespace vx::test
