// CSV import converts each field once, from its text to the column's stored kind: every table, column
// list and text must leave the same rows, or fail with the same message, as the rows that parseCSV reads
// inserted by the batch insert.
#include <gtest/gtest.h>

#include <limits>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// One column for each stored kind these tests cover, so one row of seven fields takes the
// conversion through all of them. The order counts: a statement without a column list fills the
// columns from a to v.
const std::vector<std::pair<std::string, std::string>> kImportColumns = {
    {"a", "i1"}, {"b", "u1"}, {"c", "i8"}, {"d", "f4"}, {"e", "f8"}, {"s", "str"}, {"v", "var"}};

struct Import {
    const char* sql;
    const char* csv;
    bool header;
};

// The cases hold no expected results. The batch insert run on the same text is the reference, so a
// new case needs only its statement, its text and the header flag.
const Import kImports[] = {
    {"INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)",
     "1,2,3,4.5,5.25,six,seven\n-128,255,-9223372036854775807,1e3,-0.0,,\n", false},
    {"INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)",
     "a,b,c,d,e,s,v\n007,0,123456789012345678,.5,1E-3,\"x, \"\"y\"\"\",\"\"\r\n", true},
    // Forms the quick conversion leaves to the general one: signs, blanks, words, long digit runs.
    {"INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)",
     "+5, 6,1234567890123456789,inf,nan,s,v\ntrue,FALSE,-0,0x10,1e300,s,v\n", false},
    // Subnormal doubles, which the quick conversion reads as the general one does.
    {"INSERT INTO t (e, d) VALUES (?, ?)", "4.9406564584124654e-324,1e-310\n-1e-320,1e-45\n", false},
    {"INSERT INTO t (c, s) VALUES (?, ?)", "1,one\n2,\n,three\n", false},
    {"INSERT INTO t (s, c, s) VALUES (?, ?, ?)", "first,1,last\n", false},
    {"INSERT INTO t (e, a) VALUES ($1, $2) RETURNING a, e", "1.5,-1\n2.5,3\n", false},
    {"INSERT INTO t (c) VALUES (?)", "", false},
    {"INSERT INTO t (c) VALUES (?)", "c\n", true},
    {"INSERT INTO t (c) VALUES (?)", "\n\n5\n\n", false},
    // Failures: the value, the column range, the field count, the text, the statement.
    {"INSERT INTO t (a) VALUES (?)", "1\n128\n", false},
    {"INSERT INTO t (b) VALUES (?)", "-1\n", false},
    {"INSERT INTO t (c) VALUES (?)", "12x\n", false},
    {"INSERT INTO t (c) VALUES (?)", "99999999999999999999\n", false},
    {"INSERT INTO t (e) VALUES (?)", "1.5.5\n", false},
    {"INSERT INTO t (d) VALUES (?)", "1e39\n", false},
    {"INSERT INTO t (e) VALUES (?)", "1.5\n1e400\n", false},
    {"INSERT INTO t (e) VALUES (?)", "1e-400\n", false},
    {"INSERT INTO t (c, s) VALUES (?, ?)", "1,a\n2\n", false},
    {"INSERT INTO t (c, s) VALUES (?, ?)", "1,a,extra\n", false},
    {"INSERT INTO t (c) VALUES (?)", "x\n\"open", false},
    {"INSERT INTO nowhere VALUES (?)", "1\n", false},
    {"INSERT INTO nowhere VALUES (?)", "\"open", false},
    {"INSERT INTO t (c) VALUES (1)", "1\n", false},
    {"INSERT INTO t (zz) VALUES (?)", "1\n", false},
};

// The query has no ORDER BY, so comparing two of these texts also compares the order in which the
// tables give their rows.
std::string tableText(EngineFixture& f) {
    return f.rowsOf("SELECT * FROM t");
}

TEST(SQLCSVImportTest, EachFieldConvertedOnceGivesTheBatchInsertsRows) {
    for (const Import& import : kImports) {
        // Both engines are new for each case: rows left by an earlier case would otherwise show up
        // in the later table comparisons.
        EngineFixture quick, batch;
        quick.addTable("t", kImportColumns, {});
        batch.addTable("t", kImportColumns, {});
        const auto run = [&](EngineFixture& f, bool converting) {
            f.delegate.rows.clear();
            try {
                if (converting) {
                    f.engine->insertCSV(cstr(import.sql), cstr(import.csv), import.header);
                } else {
                    // parseCSV stays inside the try because its errors are outcomes too. It reads
                    // the whole text before insertRows sees the statement, so for an unclosed
                    // quote and the table "nowhere" the text's error comes first, and insertCSV
                    // has to report the same one.
                    CVector<cvar> rows = SQL::parseCSV(cstr(import.csv), import.header);
                    f.engine->insertRows(cstr(import.sql), rows);
                }
            } catch (const std::exception& error) {
                return "failed: " + std::string(error.what());
            }
            // The word keeps a success without returned rows apart from a failure, whose text
            // starts with "failed: ".
            std::string out = "returned";
            for (const CVector<cvar>& row : f.delegate.rows)
                for (const cvar& value : row)
                    out += " " + std::string(value.deref().toString());
            return out;
        };
        EXPECT_EQ(run(quick, true), run(batch, false)) << import.sql << " / " << import.csv;
        // Compared after failures as well: for "1\n128\n" into the i1 column, both ways must agree
        // on what became of the first, valid row.
        EXPECT_EQ(tableText(quick), tableText(batch)) << import.sql << " / " << import.csv;
    }
}

TEST(SQLCSVImportTest, StoredKindsAreTheColumnsKinds) {
    EngineFixture f;
    f.addTable("t", kImportColumns, {});
    f.engine->insertCSV("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)", "-5,250,42,0.5,2.5,text,7\n", false);
    // The arithmetic shows that a and c hold numbers: -5 + 1 gives -4 and 42 * 2 gives 84.
    f.engine->executeScript("SELECT a + 1, b, c * 2, d, e, s, v FROM t");
    ASSERT_EQ(f.delegate.rows.size(), 1u);
    const CVector<cvar>& row = f.delegate.rows[0];
    EXPECT_EQ(row[0].deref().tag(), cvar::Integer);
    EXPECT_EQ(int64_t(row[0]), -4);
    EXPECT_EQ(int64_t(row[2]), 84);
    EXPECT_EQ(row[3].deref().tag(), cvar::Float);
    EXPECT_EQ(row[4].deref().tag(), cvar::Float);
    EXPECT_EQ(row[5].deref().tag(), cvar::String);
    // A value column keeps the text as it is.
    EXPECT_EQ(row[6].deref().tag(), cvar::String);
}

TEST(SQLCSVImportTest, ADoubleFieldIsReadWithinTheRangeOfADoubleOnly) {
    EngineFixture f;
    f.addTable("t", kImportColumns, {});
    f.engine->insertCSV("INSERT INTO t (c, e) VALUES (?, ?)", "1,4.9406564584124654e-324\n2,-1e-310\n",
                        false);
    // Ordering by c fixes which row is which: the row with c = 1 holds the smallest positive
    // double.
    f.engine->executeScript("SELECT e FROM t ORDER BY c");
    ASSERT_EQ(f.delegate.rows.size(), 2u);
    // The comparison is exact, so a subnormal flushed to zero or rounded to a neighbour fails
    // here.
    EXPECT_EQ(double(f.delegate.rows[0][0]), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(double(f.delegate.rows[1][0]), -1e-310);
    // Values beyond either end are refused: 1e400 must not become infinity, nor 1e-400 zero.
    for (const char* field : {"1e400", "-1e400", "1e-400"})
        EXPECT_EQ(errorOf([&] {
                      // The row "3,0.5" is valid and comes before the failing one, so the last
                      // check can tell whether a failed import leaves its earlier rows behind.
                      f.engine->insertCSV("INSERT INTO t (c, e) VALUES (?, ?)",
                                          cstr("3,0.5\n4," + std::string(field)), false);
                  }),
                  "SQL error: cannot convert string to floating point: " + std::string(field));
    // Only the rows with c = 1 and 2 are left, none with 3 or 4. This text shows six significant
    // digits, which is why the values were compared as doubles above.
    EXPECT_EQ(tableText(f), "null|null|1|null|4.94066e-324|null|null;null|null|2|null|-1e-310|null|null");
}

} // namespace
} // namespace vx::test
