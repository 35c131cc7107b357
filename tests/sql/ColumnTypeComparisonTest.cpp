// A value compared with a plain column is taken as the column's type: a text or a Boolean compared with
// a numeric column as its number, an integer compared with a double precision column as a double, a
// number compared with a text column as its text, while other numbers compared with numeric columns keep
// their value; a right row's values take the left row's types. The same rows come through scans, index
// probes and hash joins, in WHERE, ON, UPDATE and DELETE, from literals and bound values. A text that is
// no number fails the statement: before any row is read when it reads no row, where a row is tested when
// it is the row's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// cq (id bigint, k int, s text), every column indexed; bad holds a text that is no number.
void fill(EngineFixture& f, bool indexed) {
    f.engine->indexAccess = indexed;
    const std::vector<CVector<cvar>> rows = {{cvar(int64_t(7)), cvar(int64_t(70)), cvar(cstr("7"))},
                                             {cvar(int64_t(1)), cvar(int64_t(1)), cvar(cstr("1"))},
                                             {cvar(int64_t(3)), cvar(int64_t(3)), cvar(cstr("3"))},
                                             {cvar(int64_t(5)), cvar(int64_t(5)), cvar(cstr("05"))},
                                             {cvar(int64_t(4)), cvar(int64_t(40)), cvar(cstr("40"))}};
    f.addTable("cq", {{"id", "i8"}, {"k", "i4"}, {"s", "str"}}, rows, false, {"id", "k", "s"});
    const std::vector<CVector<cvar>> bad = {{cvar(int64_t(1)), cvar(cstr("1"))},
                                            {cvar(int64_t(2)), cvar(cstr("x"))},
                                            {cvar(int64_t(3)), cvar(cstr("3"))}};
    f.addTable("bad", {{"id", "i8"}, {"s", "str"}}, bad, false, {"id", "s"});
    // Single precision: 0.1 is stored rounded.
    const std::vector<CVector<cvar>> reals = {{cvar(int64_t(1)), cvar(double(0.1f))},
                                              {cvar(int64_t(2)), cvar(2.5)}};
    f.addTable("fq", {{"id", "i8"}, {"r", "f4"}}, reals);
}

struct ComparisonCase {
    const char* query;
    // The values bound to the query's placeholders, as SQL literals ("'7'", "TRUE, 2"); none when null.
    const char* parameters;
    const char* rows;
    // The planner's notes of the indexed engine; not checked when null.
    const char* paths;
};

const ComparisonCase kCases[] = {
    {"SELECT id, k FROM cq WHERE id = '7'", nullptr, "7|70", "cq: index probe on id"},
    {"SELECT id, k FROM cq WHERE '7' = id", nullptr, "7|70", "cq: index probe on id"},
    {"SELECT id FROM cq WHERE id = ?", "'7'", "7", "cq: index probe on id"},
    {"SELECT id FROM cq WHERE k < '4' ORDER BY id", nullptr, "1;3", "cq: index probe on k"},
    {"SELECT id FROM cq WHERE k = ' 3'", nullptr, "3", "cq: index probe on k"},
    {"SELECT id FROM cq WHERE k <> '3' AND k IS DISTINCT FROM '5' ORDER BY id", nullptr, "1;4;7", "cq: scan"},
    {"SELECT id FROM cq WHERE id IN ('3', '4') ORDER BY id", nullptr, "3;4", "cq: index probe on id"},
    {"SELECT id FROM cq WHERE id BETWEEN '3' AND '5' ORDER BY id", nullptr, "3;4;5", "cq: index probe on id"},
    {"SELECT id FROM cq WHERE id NOT BETWEEN '3' AND '5' ORDER BY id", nullptr, "1;7", "cq: scan"},
    // Numbers compared with numeric columns keep their value.
    {"SELECT id FROM cq WHERE k = 2.5", nullptr, "", "cq: index probe on k"},
    {"SELECT id FROM cq WHERE k < 3.5 ORDER BY id", nullptr, "1;3", "cq: index probe on k"},
    {"SELECT id FROM cq WHERE k = 3.0", nullptr, "3", "cq: index probe on k"},
    // A number outside the column's range is compared by value; a text outside it does not convert.
    {"SELECT id FROM cq WHERE k = 5000000000 OR k < -5000000000", nullptr, "", "cq: scan"},
    {"SELECT id FROM cq WHERE k = '5000000000'", nullptr,
     "failed: SQL error: number is outside the column range: i4", "cq: index probe on k"},
    // A text compared with a single-precision column is rounded as the column's values are; a number is
    // compared by value.
    {"SELECT id FROM fq WHERE r = '0.1'", nullptr, "1", "fq: scan"},
    {"SELECT id FROM fq WHERE r = 0.1", nullptr, "", "fq: scan"},
    {"SELECT id FROM fq WHERE r > '1e0'", nullptr, "2", "fq: scan"},
    {"SELECT id FROM fq WHERE r = 'x'", nullptr,
     "failed: SQL error: cannot convert string to floating point: x", "fq: scan"},
    // A number compared with a text column is its text.
    {"SELECT id FROM cq WHERE s = 3", nullptr, "3", "cq: index probe on s"},
    {"SELECT id FROM cq WHERE s = 5", nullptr, "", "cq: index probe on s"},
    {"SELECT id FROM cq WHERE s IN (1, 40) ORDER BY id", nullptr, "1;4", "cq: index probe on s"},
    // Column against column: the right column's values take the left one's type. The text index cannot
    // serve a.k = b.s, whose texts are read as numbers; the hash converts them.
    {"SELECT a.id, b.id FROM cq AS a JOIN cq AS b ON a.k = b.s ORDER BY a.id", nullptr, "1|1;3|3;4|4;5|5",
     "a: scan; b: hash join on s"},
    {"SELECT a.id, b.id FROM cq AS a JOIN cq AS b ON b.s = a.k ORDER BY a.id", nullptr, "1|1;3|3;4|4",
     "a: scan; b: hash join on s"},
    {"SELECT a.id, b.id FROM cq AS a JOIN cq AS b ON b.k = a.s ORDER BY a.id", nullptr, "1|1;3|3;4|4;5|5",
     "a: scan; b: hash join on k"},
    {"SELECT a.id, b.id FROM cq AS a JOIN cq AS b ON b.s = a.k WHERE a.id >= 4", nullptr, "4|4",
     "a: index probe on id; b: index probe on s"},
    {"SELECT a.id, b.id FROM cq AS a LEFT JOIN cq AS b ON a.k = b.s WHERE a.id > 4 ORDER BY a.id", nullptr,
     "5|5;7|null", "a: index probe on id; b: hash join on s"},
    // Columns of derived tables, WITH bodies and groups, and of an enclosing query.
    {"SELECT d.id FROM (SELECT id, k FROM cq WHERE k > '2') AS d WHERE d.id = '4'", nullptr, "4", nullptr},
    {"WITH w AS (SELECT s FROM cq) SELECT s FROM w WHERE s = 40", nullptr, "40", nullptr},
    {"SELECT k, count(*) FROM cq GROUP BY k HAVING k > '4' ORDER BY k", nullptr, "5|1;40|1;70|1", nullptr},
    {"SELECT a.id FROM cq AS a WHERE EXISTS (SELECT 1 FROM cq AS z WHERE z.s = a.k) ORDER BY a.id", nullptr,
     "1;3;4", nullptr},
    {"SELECT a.id, (SELECT z.id FROM cq AS z WHERE z.k = a.s) FROM cq AS a ORDER BY a.id", nullptr,
     "1|1;3|3;4|4;5|5;7|null", nullptr},
    // EXISTS told by the index keys alone converts its keys too; a key that does not convert reads rows.
    {"SELECT a.id FROM cq AS a WHERE EXISTS (SELECT 1 FROM cq AS z WHERE z.id = a.s) ORDER BY a.id", nullptr,
     "1;3;5;7", "z: index probe on id; EXISTS: index keys only; a: scan"},
    {"SELECT a.id FROM bad AS a WHERE EXISTS (SELECT 1 FROM cq AS z WHERE z.id = a.s)", nullptr,
     "failed: SQL error: cannot convert string to integer: x", nullptr},
    // The values of IN (SELECT ...) and of ANY and ALL take the column's type too.
    {"SELECT id FROM cq WHERE k IN (SELECT s FROM cq) ORDER BY id", nullptr, "1;3;4;5", nullptr},
    {"SELECT id FROM cq WHERE k = ANY (SELECT s FROM cq WHERE id < 4) ORDER BY id", nullptr, "1;3", nullptr},
    {"SELECT id FROM cq WHERE id > ALL (SELECT s FROM bad WHERE id <> 2) ORDER BY id", nullptr, "4;5;7",
     nullptr},
    {"SELECT id FROM cq WHERE k IN (SELECT 2.5)", nullptr, "", nullptr},
    {"SELECT id FROM cq WHERE k NOT IN (SELECT s FROM bad)", nullptr,
     "failed: SQL error: cannot convert string to integer: x", nullptr},
    // An uncorrelated subquery's kept values and kept scalar convert as a run per row would.
    {"SELECT id FROM cq WHERE id IN (SELECT '3')", nullptr, "3", nullptr},
    {"SELECT id FROM cq WHERE s IN (SELECT 3) OR id NOT IN (SELECT '7' UNION ALL SELECT '4') ORDER BY id",
     nullptr, "1;3;5", nullptr},
    {"SELECT id FROM cq WHERE id IN (SELECT s FROM bad WHERE id <> 2) ORDER BY id", nullptr, "1;3",
     "bad: scan; subquery: run once; cq: scan"},
    {"SELECT id FROM cq WHERE id IN (SELECT s FROM bad)", nullptr,
     "failed: SQL error: cannot convert string to integer: x", nullptr},
    {"SELECT id FROM cq WHERE id = 1 AND id IN (SELECT s FROM bad)", nullptr, "1", nullptr},
    {"SELECT id FROM cq WHERE id = (SELECT '7')", nullptr, "7", nullptr},
    {"SELECT id FROM cq WHERE k < (SELECT '4') ORDER BY id", nullptr, "1;3", nullptr},
    {"SELECT id FROM cq WHERE k < (SELECT max(s) FROM bad WHERE id <> 2)", nullptr, "1",
     "bad: scan; subquery: run once; cq: scan"},
    {"SELECT id FROM cq WHERE id = (SELECT s FROM bad WHERE id = 2)", nullptr,
     "failed: SQL error: cannot convert string to integer: x",
     "bad: index probe on id; subquery: run once; cq: scan"},
    {"SELECT id FROM cq WHERE k = (SELECT 'x')", nullptr,
     "failed: SQL error: cannot convert string to integer: x", nullptr},
    // A key computed from the sources before converts to the probed or hashed column's type as a column
    // does; one that does not convert fails where a row is tested.
    {"SELECT a.id, b.id FROM cq AS a JOIN cq AS b ON b.id = concat(a.s, '') ORDER BY a.id", nullptr,
     "1|1;3|3;5|5;7|7", "a: scan; b: hash join on id"},
    {"SELECT a.id, b.id FROM cq AS a JOIN cq AS b ON concat(a.s, '') = b.id ORDER BY a.id", nullptr,
     "1|1;3|3;5|5;7|7", "a: scan; b: hash join on id"},
    {"SELECT a.id, b.id FROM cq AS a JOIN cq AS b ON b.s = a.k + 0 ORDER BY a.id", nullptr, "1|1;3|3;4|4",
     "a: scan; b: hash join on s"},
    {"SELECT a.id, b.id FROM cq AS a JOIN cq AS b ON b.s = a.k + 0 WHERE a.id >= 4", nullptr, "4|4",
     "a: index probe on id; b: index probe on s"},
    {"SELECT b.id FROM bad AS a JOIN cq AS b ON b.id = concat(a.s, '')", nullptr,
     "failed: SQL error: cannot convert string to integer: x", "a: scan; b: hash join on id"},
    {"SELECT b.id FROM bad AS a JOIN cq AS b ON b.id = concat(a.s, '') WHERE a.id >= 2", nullptr,
     "failed: SQL error: cannot convert string to integer: x", "a: index probe on id; b: index probe on id"},
    {"SELECT a.id, b.id FROM bad AS a JOIN cq AS b ON b.id = concat(a.s, '') WHERE a.id <> 2 ORDER BY a.id",
     nullptr, "1|1;3|3", nullptr},
    // Rows of the hashed source whose key does not convert are met in their order among the hits.
    {"SELECT a.id, b.n FROM cq AS a JOIN (VALUES (1, '3'), (2, 'x'), (3, ' 3'), (4, '1')) AS b (n, s) ON "
     "b.n <> 2 AND a.k = b.s",
     nullptr, "1|4;3|1;3|3", "a: scan; b: hash join on s"},
    // A row compared with a subquery's row likewise.
    {"SELECT id FROM cq WHERE (k, id) = (SELECT 1.5, 1)", nullptr, "", nullptr},
    {"SELECT id FROM cq WHERE (k, id) = (SELECT 1.0, 1)", nullptr, "1", nullptr},
    {"SELECT id FROM cq WHERE (id, s) = (SELECT '3', 3)", nullptr, "3", nullptr},
    // A text that is no number fails where it is compared, through the index, the hash or a scan alike.
    {"SELECT id FROM cq WHERE id = 'abc'", nullptr,
     "failed: SQL error: cannot convert string to integer: abc", "cq: index probe on id"},
    {"SELECT id FROM cq WHERE k = ?", "'4x'", "failed: SQL error: cannot convert string to integer: 4x",
     "cq: index probe on k"},
    {"SELECT a.id FROM cq AS a JOIN bad AS b ON a.k = b.s", nullptr,
     "failed: SQL error: cannot convert string to integer: x", "a: scan; b: hash join on s"},
    {"SELECT c.id FROM bad AS b JOIN bad AS c ON c.id = b.s", nullptr,
     "failed: SQL error: cannot convert string to integer: x", "b: scan; c: hash join on id"},
    {"SELECT a.id FROM bad AS b JOIN cq AS a ON a.id = b.s WHERE b.id >= 2", nullptr,
     "failed: SQL error: cannot convert string to integer: x", "b: index probe on id; a: index probe on id"},
    // A value that reads no row converts before any row is read; one of the rows converts as they are
    // tested, so with no row tested it does not fail.
    {"SELECT id FROM cq WHERE k < 0 AND id = 'abc'", nullptr,
     "failed: SQL error: cannot convert string to integer: abc", "cq: index probe on id"},
    {"SELECT a.id FROM cq AS a JOIN bad AS b ON a.k = b.s WHERE a.id < 0", nullptr, "",
     "a: index probe on id; b: hash join on s"},
    // Changes find their rows the same way.
    {"UPDATE cq SET k = 71 WHERE id = '7' RETURNING id, k", nullptr, "7|71", "cq: index probe on id"},
    {"DELETE FROM cq WHERE k IN ('1', '5') RETURNING id", nullptr, "1;5", "cq: index probe on k"},
    {"UPDATE cq SET k = 0 WHERE s = 3 RETURNING id", nullptr, "3", "cq: index probe on s"},
    {"DELETE FROM cq WHERE id = 'abc'", nullptr, "failed: SQL error: cannot convert string to integer: abc",
     "cq: index probe on id"},
};

// The rows of a query run with bound values, or "failed: " and the error.
std::string boundOutcome(EngineFixture& f, const cstr& query, const CVector<cvar>& params) {
    f.delegate.rows.clear();
    try {
        f.engine->executeBound(query, params);
    } catch (const std::exception& error) {
        return "failed: " + std::string(error.what());
    }
    return rowsText(f.delegate.rows);
}

std::string outcome(EngineFixture& f, const ComparisonCase& c) {
    if (!c.parameters) return f.rowsOrFailure(c.query);
    return boundOutcome(f, c.query, f.nestedRun(std::string("SELECT ") + c.parameters).rows.at(0));
}

// Each case gives its rows on an engine that reads the tables through their indexes and one that scans
// them, with the planner's notes where the case gives them; a change leaves the tables alike on both.
template <size_t N>
void expectOnEveryPath(const ComparisonCase (&cases)[N], void (*fill)(EngineFixture&, bool),
                       const std::vector<std::string>& tables) {
    std::unique_ptr<EngineFixture> indexedEngine, scannedEngine;
    for (const ComparisonCase& c : cases) {
        // The tables as filled: made again after a statement that may have changed them.
        if (!indexedEngine) {
            indexedEngine = std::make_unique<EngineFixture>();
            scannedEngine = std::make_unique<EngineFixture>();
            fill(*indexedEngine, true);
            fill(*scannedEngine, false);
        }
        EngineFixture& indexed = *indexedEngine;
        EngineFixture& scanned = *scannedEngine;
        std::vector<std::string> notes;
        indexed.engine->planner.accessNotes = &notes;
        EXPECT_EQ(outcome(indexed, c), c.rows) << c.query;
        indexed.engine->planner.accessNotes = nullptr;
        std::string paths;
        for (const std::string& note : notes)
            paths += (paths.empty() ? "" : "; ") + note;
        if (c.paths) {
            EXPECT_EQ(paths, c.paths) << c.query;
        }
        EXPECT_EQ(outcome(scanned, c), c.rows) << c.query;
        // The tables as the statement left them.
        if (std::string(c.query).rfind("SELECT", 0) == 0) continue;
        for (const std::string& table : tables)
            EXPECT_EQ(indexed.rowsOrFailure("SELECT * FROM " + table + " ORDER BY 1"),
                      scanned.rowsOrFailure("SELECT * FROM " + table + " ORDER BY 1"))
                << c.query;
        indexedEngine.reset();
        scannedEngine.reset();
    }
}

TEST(SQLColumnTypeComparisonTest, AValueComparedWithAColumnTakesItsTypeOnEveryAccessPath) {
    expectOnEveryPath(kCases, fill, {"cq"});
}

// Booleans keyed (fk), unique (fu) and plain with nulls (fp); doubles and bigints near 2^53 (dq); a row of an
// integer and a text (rv).
void fillKinds(EngineFixture& f, bool indexed) {
    f.engine->indexAccess = indexed;
    f.rowsOf(
        "CREATE TABLE fk (flag boolean PRIMARY KEY, id int); INSERT INTO fk VALUES (TRUE, 1), (FALSE, 2);"
        "CREATE TABLE fu (id int PRIMARY KEY, flag boolean NOT NULL UNIQUE);"
        "INSERT INTO fu VALUES (1, TRUE), (2, FALSE);"
        "CREATE TABLE fp (id int PRIMARY KEY, flag boolean);"
        "INSERT INTO fp VALUES (1, TRUE), (2, FALSE), (3, NULL), (4, TRUE);"
        "CREATE TABLE dq (id int PRIMARY KEY, f double precision, k bigint NOT NULL UNIQUE);"
        "INSERT INTO dq VALUES (1, 9007199254740992, 9007199254740993), (2, 1.5, 2),"
        " (3, NULL, 9007199254740992);"
        "CREATE TABLE rv (a int, b text); INSERT INTO rv VALUES (1, '2'), (3, '4')");
}

// A Boolean beside a boolean column is its 1 or 0, a right row's values take the left row's types, and
// an integer beside a double precision column is a double, in every form and on every access path.
const ComparisonCase kKindCases[] = {
    {"SELECT id FROM fk WHERE flag = TRUE", nullptr, "1", "fk: index probe on flag"},
    {"SELECT id FROM fu WHERE flag = FALSE", nullptr, "2", "fu: index probe on flag"},
    {"SELECT id FROM fp WHERE flag = TRUE ORDER BY id", nullptr, "1;4", "fp: scan"},
    {"SELECT id FROM fu WHERE TRUE = flag", nullptr, "1", "fu: index probe on flag"},
    {"SELECT id FROM fk WHERE flag = ?", "TRUE", "1", "fk: index probe on flag"},
    {"SELECT id FROM fp WHERE flag = ? ORDER BY id", "FALSE", "2", "fp: scan"},
    {"SELECT id FROM fp WHERE flag <> TRUE", nullptr, "2", nullptr},
    {"SELECT id FROM fu WHERE flag IN (TRUE, FALSE) ORDER BY id", nullptr, "1;2", "fu: index probe on flag"},
    {"SELECT id FROM fp WHERE flag NOT IN (TRUE)", nullptr, "2", nullptr},
    {"SELECT id FROM fk WHERE flag BETWEEN FALSE AND TRUE ORDER BY id", nullptr, "1;2",
     "fk: index probe on flag"},
    {"SELECT id FROM fp WHERE flag IS NOT DISTINCT FROM FALSE", nullptr, "2", nullptr},
    {"SELECT id FROM fp WHERE flag IS DISTINCT FROM TRUE ORDER BY id", nullptr, "2;3", nullptr},
    {"SELECT id FROM fu WHERE flag = (SELECT TRUE)", nullptr, "1", nullptr},
    {"SELECT id FROM fu WHERE flag IN (SELECT FALSE)", nullptr, "2", nullptr},
    {"SELECT id FROM fk WHERE flag = (1 = 1)", nullptr, "1", "fk: index probe on flag"},
    {"SELECT id FROM fk WHERE flag = CAST('false' AS boolean)", nullptr, "2", "fk: index probe on flag"},
    {"SELECT id, flag = TRUE, FALSE = flag FROM fp ORDER BY id", nullptr,
     "1|true|false;2|false|true;3|null|null;4|true|false", nullptr},
    {"SELECT id, CASE flag WHEN TRUE THEN 'y' ELSE 'n' END, CASE WHEN flag = FALSE THEN 1 END FROM fu "
     "ORDER BY id",
     nullptr, "1|y|null;2|n|1", nullptr},
    {"SELECT flag, count(*) FROM fp GROUP BY flag HAVING flag = TRUE", nullptr, "1|2", nullptr},
    {"SELECT a.id, b.id FROM fp AS a JOIN fu AS b ON b.flag = a.flag AND a.flag = TRUE ORDER BY a.id",
     nullptr, "1|1;4|1", nullptr},
    {"SELECT id FROM fu WHERE (flag, id) IN (SELECT TRUE, 1)", nullptr, "1", nullptr},
    {"SELECT id FROM fp WHERE (flag, id) <> (FALSE, 2) ORDER BY id", nullptr, "1;3;4", nullptr},
    // What the columns keep: 1 and 0, an integer compared with them, the texts the integer reading takes.
    {"SELECT flag FROM fk ORDER BY id", nullptr, "1;0", nullptr},
    {"SELECT id FROM fp WHERE flag = 1 ORDER BY id", nullptr, "1;4", nullptr},
    {"SELECT id FROM fp WHERE flag = 'false'", nullptr, "2", nullptr},
    {"SELECT id FROM fp WHERE flag = 'yes'", nullptr,
     "failed: SQL error: cannot convert string to integer: yes", nullptr},
    {"UPDATE fp SET id = id + 10 WHERE flag = TRUE RETURNING id", nullptr, "11;14", "fp: scan"},
    {"UPDATE fk SET id = id + 10 WHERE flag = ? RETURNING id", "FALSE", "12", "fk: index probe on flag"},
    {"DELETE FROM fu WHERE flag IN (?) RETURNING id", "TRUE", "1", "fu: index probe on flag"},
    // Row values: the right row's values, quoted or bound, take the types of the left row's items.
    {"SELECT count(*) FROM rv WHERE (a, b) = ('1', '2')", nullptr, "1", nullptr},
    {"SELECT a FROM rv WHERE (a, b) = (?, ?)", "'3', 4", "3", nullptr},
    {"SELECT a FROM rv WHERE (a, b) > ('1', 2) ORDER BY a", nullptr, "3", nullptr},
    {"SELECT a FROM rv WHERE (b, a) IS NOT DISTINCT FROM (4, '3')", nullptr, "3", nullptr},
    {"SELECT a FROM rv WHERE (a, b) = ('x', '2')", nullptr,
     "failed: SQL error: cannot convert string to integer: x", nullptr},
    {"SELECT a FROM rv WHERE (a, b) IN (SELECT '1', 2)", nullptr, "1", nullptr},
    {"DELETE FROM rv WHERE (a, b) = ('1', '2') RETURNING a", nullptr, "1", nullptr},
    // An integer beside a double precision column is a double: past 2^53 the nearest one.
    {"SELECT id FROM dq WHERE f = 9007199254740993", nullptr, "1", nullptr},
    {"SELECT id FROM dq WHERE 9007199254740993 = f", nullptr, "1", nullptr},
    {"SELECT id FROM dq WHERE f = ?", "9007199254740993", "1", nullptr},
    {"SELECT id FROM dq WHERE f IN (2, 9007199254740993) OR f BETWEEN 9007199254740993 AND 9007199254740995",
     nullptr, "1", nullptr},
    {"SELECT id FROM dq WHERE f < 9007199254740993 ORDER BY id", nullptr, "2", nullptr},
    {"SELECT id FROM dq WHERE (f, id) = (9007199254740993, 1)", nullptr, "1", nullptr},
    {"SELECT a.id, b.id FROM dq AS a JOIN dq AS b ON a.f = b.k ORDER BY b.id", nullptr, "1|1;1|3",
     "a: scan; b: hash join on k"},
    {"SELECT a.id, b.id FROM dq AS a JOIN dq AS b ON b.k = a.f ORDER BY b.id", nullptr, "1|1;1|3",
     "a: scan; b: hash join on k"},
    {"SELECT b.id, a.id FROM dq AS b JOIN dq AS a ON a.f = b.k ORDER BY b.id", nullptr, "1|1;3|1", nullptr},
    {"SELECT a.id FROM dq AS a WHERE EXISTS (SELECT 1 FROM dq AS b WHERE b.k = a.f)", nullptr, "1", nullptr},
    // A bigint column compared with a number keeps its exact comparison.
    {"SELECT id FROM dq WHERE k = 9007199254740993", nullptr, "1", "dq: index probe on k"},
    {"SELECT id FROM dq WHERE k = 2.5", nullptr, "", "dq: index probe on k"},
};

TEST(SQLColumnTypeComparisonTest, ABooleanARowAndAnIntegerBesideADoubleTakeTheColumnsTypes) {
    expectOnEveryPath(kKindCases, fillKinds, {"fk", "fu", "fp", "dq", "rv"});
}

// The same rows, 1 to 5 with k = id, in c (id indexed) and d (no index), and none in e (id indexed).
void fillFixed(EngineFixture& f, bool indexed) {
    f.engine->indexAccess = indexed;
    std::vector<CVector<cvar>> rows;
    for (int64_t id = 1; id <= 5; ++id)
        rows.push_back({cvar(id), cvar(id)});
    f.addTable("c", {{"id", "i4"}, {"k", "i4"}}, rows, false, {"id"});
    f.addTable("d", {{"id", "i4"}, {"k", "i4"}}, rows);
    f.addTable("e", {{"id", "i4"}, {"k", "i4"}}, {}, false, {"id"});
}

// Statements over the table named {t} whose operand that reads no row does not convert; `failed` the
// value named in the failure that comes first.
struct FixedOperandCase {
    const char* statement;
    const char* parameter;
    const char* failed;
};

const FixedOperandCase kFixedOperandCases[] = {
    {"SELECT id FROM {t} WHERE NOT (k = 'abc') AND id = 743", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k = 'abc'", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE k = 'abc' AND id = 3", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND 'abc' = k", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k IN (1451, 756, 'abc')", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k NOT IN (1, 'abc')", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k BETWEEN 'abc' AND -311364", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k NOT BETWEEN 1 AND 'abc'", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k <> 'abc'", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k IS DISTINCT FROM 'abc'", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k = ANY (SELECT x FROM (VALUES (1), ('abc')) AS v (x))", nullptr,
     "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k <> ALL (SELECT * FROM (VALUES ('abc')) AS v)", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k IN (SELECT v.column2 FROM (VALUES (1, 2), (3, 'abc')) AS v)",
     nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k = ?", "abc", "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k = concat('a', 'bc')", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND k IN (1, concat(?, 'c'))", "ab", "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND (k = 1 OR k = 'abc')", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE k = 'abc' LIMIT 0", nullptr, "abc"},
    {"SELECT a.id FROM {t} AS a JOIN {t} AS b ON b.id = a.id AND b.k = 'abc' WHERE a.id = 743", nullptr,
     "abc"},
    {"SELECT a.id FROM {t} AS a LEFT JOIN d AS b ON b.k = 'abc' WHERE a.id = 743", nullptr, "abc"},
    {"SELECT k, count(*) FROM {t} WHERE id = 743 GROUP BY k HAVING k = 'abc'", nullptr, "abc"},
    {"SELECT k = 'abc' FROM {t} WHERE id = 743", nullptr, "abc"},
    {"SELECT id FROM {t} WHERE id = 743 AND EXISTS (SELECT 1 FROM d WHERE d.k = 'abc')", nullptr, "abc"},
    {"SELECT (SELECT max(z.id) FROM d AS z WHERE z.id = a.id AND z.k = 'abc') FROM {t} AS a WHERE a.id = 743",
     nullptr, "abc"},
    {"WITH w AS (SELECT id FROM {t} WHERE id = 743 AND k = 'abc') SELECT id FROM w", nullptr, "abc"},
    {"UPDATE {t} SET k = 0 WHERE id = 743 AND k = 'abc'", nullptr, "abc"},
    {"DELETE FROM {t} WHERE id = 743 AND k = 'abc'", nullptr, "abc"},
    // Several that do not convert: the first in the order PostgreSQL reads them, the select list before
    // WHERE, WHERE before SET.
    {"SELECT id FROM {t} WHERE k = 'x' AND id = 'y'", nullptr, "x"},
    {"SELECT id FROM {t} WHERE k IN (1, 'a', 'b') AND k BETWEEN 'lo' AND 'hi'", nullptr, "a"},
    {"SELECT k = 'x' FROM {t} WHERE k = 'y'", nullptr, "x"},
    {"SELECT a.id FROM {t} AS a JOIN d AS b ON b.k = 'on' WHERE a.k = 'where'", nullptr, "on"},
    {"SELECT k FROM {t} WHERE k = 'where' GROUP BY k HAVING k = 'having'", nullptr, "where"},
    {"SELECT id FROM (SELECT id, k FROM {t} WHERE k = 'inner') AS x WHERE x.id = 'outer'", nullptr, "inner"},
    {"UPDATE {t} SET k = CASE WHEN k = 'set' THEN 1 END WHERE k = 'where' RETURNING k = 'returning'", nullptr,
     "where"},
    {"UPDATE {t} SET k = CASE WHEN k = 'set' THEN 1 END RETURNING k = 'returning'", nullptr, "returning"},
};

// Whatever the rows and the access path, through an index, a scan or an empty table, with index access
// on and off, each statement fails with the first value that does not convert, and changes nothing.
TEST(SQLColumnTypeComparisonTest, AFixedOperandThatDoesNotConvertFailsTheStatementOnEveryPath) {
    EngineFixture indexed, scanned;
    fillFixed(indexed, true);
    fillFixed(scanned, false);
    for (const FixedOperandCase& c : kFixedOperandCases) {
        const std::string wanted =
            "failed: SQL error: cannot convert string to integer: " + std::string(c.failed);
        for (const char* table : {"c", "d", "e"}) {
            std::string statement = c.statement;
            for (size_t at; (at = statement.find("{t}")) != std::string::npos;)
                statement.replace(at, 3, table);
            for (EngineFixture* f : {&indexed, &scanned}) {
                const std::string got =
                    c.parameter ? boundOutcome(*f, cstr(statement), CVector<cvar>{cvar(cstr(c.parameter))})
                                : f->rowsOrFailure(statement);
                EXPECT_EQ(got, wanted) << statement << (f == &indexed ? " (indexed)" : " (scanned)");
            }
        }
    }
    for (EngineFixture* f : {&indexed, &scanned}) {
        EXPECT_EQ(f->rowsOrFailure("SELECT * FROM c ORDER BY id"), "1|1;2|2;3|3;4|4;5|5");
        EXPECT_EQ(f->rowsOrFailure("SELECT * FROM d ORDER BY id"), "1|1;2|2;3|3;4|4;5|5");
        EXPECT_EQ(f->rowsOrFailure("SELECT * FROM e"), "");
    }
}

// A kept plan converts each run's bound value anew.
TEST(SQLColumnTypeComparisonTest, AKeptPlanConvertsEachBoundValue) {
    EngineFixture f;
    fill(f, true);
    const cstr query = "SELECT id, s FROM cq WHERE k = ? OR s = ? ORDER BY id";
    const auto run = [&](cvar k, cvar s) { return boundOutcome(f, query, CVector<cvar>{k, s}); };
    // The plan is kept by the kinds of the values: a text and an integer here.
    EXPECT_EQ(run(cvar(cstr("70")), cvar(int64_t(3))), "3|3;7|7");
    const uint64_t before = f.engine->preparedRuns;
    EXPECT_EQ(run(cvar(cstr("1")), cvar(int64_t(5))), "1|1");
    EXPECT_EQ(run(cvar(cstr("z")), cvar(int64_t(1))),
              "failed: SQL error: cannot convert string to integer: z");
    EXPECT_EQ(run(cvar(cstr(" 40")), cvar(int64_t(40))), "4|40");
    EXPECT_EQ(f.engine->preparedRuns, before + 3);
    EXPECT_EQ(run(cvar(int64_t(5)), cvar(cstr("05"))), "5|05");
    EXPECT_EQ(run(cvar(2.5), cvar(40.0)), "");
}

// A kept plan converts each run's bound value before it reads a row, through the index and the scan.
TEST(SQLColumnTypeComparisonTest, AKeptPlanConvertsEachBoundValueBeforeReadingARow) {
    EngineFixture f;
    fillFixed(f, true);
    for (const char* table : {"c", "d"}) {
        const cstr query = cstr("SELECT id FROM ") + table + " WHERE id = 743 AND k = ?";
        const auto run = [&](const char* k) { return boundOutcome(f, query, CVector<cvar>{cvar(cstr(k))}); };
        EXPECT_EQ(run("1"), "") << table;
        const uint64_t before = f.engine->preparedRuns;
        EXPECT_EQ(run("abc"), "failed: SQL error: cannot convert string to integer: abc") << table;
        EXPECT_EQ(run("2"), "") << table;
        EXPECT_EQ(run("4x"), "failed: SQL error: cannot convert string to integer: 4x") << table;
        EXPECT_EQ(f.engine->preparedRuns, before + 3) << table;
    }
}

} // namespace
} // namespace vx::test
