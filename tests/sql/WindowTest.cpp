// Window calls over the rows of a query level: partitions, the stable sort inside each, ROWS frames,
// peers, FILTER, named windows, and their place after WHERE and before DISTINCT, ORDER BY and LIMIT.
#include <gtest/gtest.h>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// Six rows chosen so that ties and nulls both occur. y is 1 for ids 1, 4 and 6, 2 for ids 2 and 3,
// and 3 for id 5; x is null in row 5; g splits the rows into a (three), b (two) and a null
// partition (one). The expected strings in this suite are worked out from these values, so
// changing a row means recomputing them.
struct WindowFixture : EngineFixture {
    WindowFixture() {
        addTable("w", {{"id", "i8"}, {"g", "str"}, {"x", "i8"}, {"y", "i8"}},
                 {{1, "a", 10, 1},
                  {2, "a", 20, 2},
                  {3, "a", 30, 2},
                  {4, "b", 5, 1},
                  {5, "b", cvar(), 3},
                  {6, cvar(), 7, 1}});
    }
};

struct WindowCase {
    const char* sql;
    // Result rows in order, joined by ';' with '|' between cells and null spelled out. The failure
    // test at the end puts the error message here instead.
    const char* expected;
};

// The outer ORDER BY id fixes the output order, so the window's own sort shows only in the
// numbers. ORDER BY y visits ids 1, 4, 6, 2, 3, 5: row_number runs from 1 to 6, rank gives 1, 1,
// 1, 4, 4, 6 and dense_rank 1, 1, 1, 2, 2, 3.
TEST(WindowTest, RankingAndPositionFunctions) {
    WindowFixture f;
    // The place of nulls decides two of these cases. In partition b, x DESC puts the null of row 5
    // ahead of 5, so id 5 is first there. NULLS FIRST over ids 4 to 6 gives the order 5, 4, 6. The
    // last case has no FROM and still yields one row for the window to count.
    const WindowCase cases[] = {
        {"SELECT id, row_number() OVER () FROM w ORDER BY id", "1|1;2|2;3|3;4|4;5|5;6|6"},
        // Without ORDER BY every row is a peer of every other.
        {"SELECT id, rank() OVER (), dense_rank() OVER (), count(*) OVER () FROM w WHERE id < 3 ORDER BY id",
         "1|1|1|2;2|1|1|2"},
        // Tied rows keep their order (the sort is stable) and share a rank.
        {"SELECT id, row_number() OVER (ORDER BY y), rank() OVER (ORDER BY y), dense_rank() OVER (ORDER BY "
         "y) "
         "FROM w ORDER BY id",
         "1|1|1|1;2|4|4|2;3|5|4|2;4|2|1|1;5|6|6|3;6|3|1|1"},
        {"SELECT id, rank() OVER (PARTITION BY g ORDER BY y DESC) FROM w ORDER BY id",
         "1|3;2|1;3|1;4|2;5|1;6|1"},
        // Nulls come first in descending order.
        {"SELECT id FROM (SELECT id, row_number() OVER (PARTITION BY g ORDER BY x DESC) AS r FROM w) AS s "
         "WHERE r = 1 ORDER BY id",
         "3;5;6"},
        {"SELECT id, row_number() OVER (ORDER BY x NULLS FIRST) FROM w WHERE id > 3 ORDER BY id",
         "4|2;5|1;6|3"},
        {"SELECT row_number() OVER (), count(*) OVER ()", "1|1"},
    };
    for (const WindowCase& c : cases)
        EXPECT_EQ(f.rowsOf(c.sql), c.expected) << c.sql;
}

// With ORDER BY y the default frame reaches the last peer: the rows with y = 1 all get 10 + 5 + 7
// = 22, those with y = 2 get 22 + 20 + 30 = 72, and row 5 adds a null and stays at 72. ROWS
// UNBOUNDED PRECEDING stops at the row itself, so the same order gives 10, 15, 22, 42, 72, 72.
TEST(WindowTest, AggregatesOverFramesAndPeers) {
    WindowFixture f;
    // Frames are cut off at the partition's edge and aggregates pass over nulls: with one row on
    // either side, id 1 sums 10 + 20 and id 5 sums 5 + 7. With no non-null value, sum and min are
    // null but count is 0. In the FILTER case over true, 1, 0, false, NULL and 't', true and 1 are
    // counted, and LIMIT 1 trims the output after the count over six rows is done.
    const WindowCase cases[] = {
        // Without a frame clause peers get the same running value.
        {"SELECT id, sum(x) OVER (ORDER BY y) FROM w ORDER BY id", "1|22;2|72;3|72;4|22;5|72;6|22"},
        {"SELECT id, sum(x) OVER (ORDER BY y ROWS UNBOUNDED PRECEDING) FROM w ORDER BY id",
         "1|10;2|42;3|72;4|15;5|72;6|22"},
        {"SELECT id, count(x) OVER (PARTITION BY g), sum(x) OVER (PARTITION BY g) FROM w ORDER BY id",
         "1|3|60;2|3|60;3|3|60;4|1|5;5|1|5;6|1|7"},
        {"SELECT id, sum(x) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) FROM w ORDER BY id",
         "1|30;2|60;3|55;4|35;5|12;6|7"},
        {"SELECT id, min(x) OVER (ORDER BY id ROWS BETWEEN CURRENT ROW AND 2 FOLLOWING), "
         "max(x) OVER (ORDER BY id ROWS 2 PRECEDING) FROM w ORDER BY id",
         "1|10|10;2|5|20;3|5|30;4|5|30;5|7|30;6|7|7"},
        // A frame that runs backwards is empty.
        {"SELECT id, count(*) OVER (ORDER BY id ROWS BETWEEN 1 FOLLOWING AND 1 PRECEDING), "
         "sum(x) OVER (ORDER BY id ROWS BETWEEN 1 FOLLOWING AND 1 PRECEDING), "
         "first_value(x) OVER (ORDER BY id ROWS BETWEEN 1 FOLLOWING AND 1 PRECEDING) FROM w WHERE id < 3 "
         "ORDER BY id",
         "1|0|null|null;2|0|null|null"},
        {"SELECT id, count(*) OVER (ORDER BY id ROWS BETWEEN 2 PRECEDING AND CURRENT ROW) FROM w WHERE id < "
         "4 "
         "ORDER BY id",
         "1|1;2|2;3|3"},
        {"SELECT sum(x) OVER (), count(x) OVER (), min(x) OVER () FROM w WHERE id = 5", "null|0|null"},
        {"SELECT avg(y) OVER () FROM w WHERE id < 3", "1.5;1.5"},
        {"SELECT id, count(*) FILTER (WHERE x > 8) OVER (), min(x) FILTER (WHERE x > 8) OVER (), "
         "max(x) OVER (PARTITION BY g) FROM w WHERE id IN (1, 4, 5) ORDER BY id",
         "1|1|10|10;4|1|10|5;5|1|10|5"},
        {"SELECT count(*) FILTER (WHERE f) OVER () FROM (VALUES (true), (1), (0), (false), (NULL), ('t')) AS "
         "v(f) "
         "LIMIT 1",
         "2"},
        // Nulls form one partition, and 1 and 1.0 another.
        {"SELECT count(*) OVER (PARTITION BY g) FROM (VALUES (NULL), (NULL), ('a')) AS v(g) ORDER BY 1",
         "1;2;2"},
        {"SELECT count(*) OVER (PARTITION BY k) FROM (VALUES (1), (1.0), (2)) AS v(k) ORDER BY 1", "1;2;2"},
    };
    for (const WindowCase& c : cases)
        EXPECT_EQ(f.rowsOf(c.sql), c.expected) << c.sql;
}

// An offset that leaves the partition gives null, or the third argument when there is one: lag(x,
// 1, 0) is 0 on id 1, and lag(id) starts again with null at id 4, where partition b begins.
TEST(WindowTest, OffsetAndValueFunctions) {
    WindowFixture f;
    // first_value and last_value do not skip nulls: in partition b, last_value over CURRENT ROW to
    // UNBOUNDED FOLLOWING is the null x of row 5, even for row 4. With the default frame, row 4
    // sees itself as the last row and gets 5.
    const WindowCase cases[] = {
        {"SELECT id, lag(x) OVER (ORDER BY id), lead(x, 2) OVER (ORDER BY id), lag(x, 1, 0) OVER (ORDER BY "
         "id), "
         "lead(x, 0) OVER (ORDER BY id) FROM w WHERE id <= 3 ORDER BY id",
         "1|null|30|0|10;2|10|null|10|20;3|20|null|20|30"},
        {"SELECT id, lag(id) OVER (PARTITION BY g ORDER BY id) FROM w ORDER BY id",
         "1|null;2|1;3|2;4|null;5|4;6|null"},
        {"SELECT id, first_value(x) OVER (PARTITION BY g ORDER BY id), last_value(x) OVER (PARTITION BY g "
         "ORDER BY "
         "id), last_value(x) OVER (PARTITION BY g ORDER BY id ROWS BETWEEN CURRENT ROW AND UNBOUNDED "
         "FOLLOWING) "
         "FROM w ORDER BY id",
         "1|10|10|30;2|10|20|30;3|10|30|30;4|5|5|null;5|5|null|null;6|7|7|7"},
        // The last peer closes the default frame.
        {"SELECT id, last_value(id) OVER (ORDER BY y) FROM w ORDER BY id", "1|6;2|3;3|3;4|6;5|5;6|6"},
    };
    for (const WindowCase& c : cases)
        EXPECT_EQ(f.rowsOf(c.sql), c.expected) << c.sql;
}

// Each case gives a different answer if the steps change places. WHERE id > 2 leaves four rows,
// numbered 1 to 4 from id 6 down, so id 3 gets 4 although LIMIT 2 keeps two rows. DISTINCT sees
// the counts 3, 3, 3, 2, 2, 1 and keeps one of each.
TEST(WindowTest, WindowsRunAfterWhereAndBeforeTheTail) {
    WindowFixture f;
    // In the LATERAL case id 6 is missing from the result: its g is null, i.g = w.g holds for no
    // row, and the empty subquery drops the outer row from the join.
    const WindowCase cases[] = {
        {"SELECT id, row_number() OVER (ORDER BY id DESC) FROM w WHERE id > 2 ORDER BY id LIMIT 2",
         "3|4;4|3"},
        {"SELECT DISTINCT count(*) OVER (PARTITION BY g) FROM w ORDER BY 1", "1;2;3"},
        {"SELECT id, rank() OVER win, sum(x) OVER win FROM w WINDOW win AS (PARTITION BY g ORDER BY y) ORDER "
         "BY id",
         "1|1|10;2|2|60;3|2|60;4|1|5;5|2|5;6|1|7"},
        {"SELECT id, rank() OVER r AS n FROM w WINDOW p AS (ORDER BY x), r AS (ORDER BY id DESC) ORDER BY n "
         "LIMIT 1",
         "6|1"},
        // A subquery binds with its own WINDOW clause, and the outer one is back afterwards.
        {"SELECT id, (SELECT count(*) OVER v FROM w AS i WHERE i.id = w.id WINDOW v AS ()), row_number() "
         "OVER v "
         "FROM w WHERE id < 3 WINDOW v AS (ORDER BY id DESC) ORDER BY id",
         "1|1|2;2|1|1"},
        {"SELECT w.id, l.n FROM w, LATERAL (SELECT count(*) OVER () AS n FROM w AS i WHERE i.g = w.g LIMIT "
         "1) AS l "
         "ORDER BY w.id",
         "1|3;2|3;3|3;4|2;5|2"},
        {"SELECT id, row_number() OVER (ORDER BY id) AS rn FROM w ORDER BY rn DESC LIMIT 2", "6|6;5|5"},
        // A subquery runs on rows that already carry the outer level's window values.
        {"SELECT id, (SELECT row_number() OVER ()), (SELECT count(*) OVER () FROM w AS i WHERE i.id = w.id), "
         "rank() OVER (ORDER BY id DESC) FROM w WHERE id < 3 ORDER BY id",
         "1|1|1|2;2|1|1|1"},
    };
    for (const WindowCase& c : cases)
        EXPECT_EQ(f.rowsOf(c.sql), c.expected) << c.sql;
}

// The window's input is one row for each group, so aggregates may stand inside the call and in its
// ORDER BY. The sums 60, 7 and 5 rank a, null, b. HAVING count(*) > 1 removes the null group
// before numbering. The group sizes 3, 2 and 1 for y add up to 3, 5, 6.
TEST(WindowTest, WindowsRunOverTheGroupsThatPassHaving) {
    WindowFixture f;
    const WindowCase cases[] = {
        {"SELECT g, sum(x), rank() OVER (ORDER BY sum(x) DESC) FROM w GROUP BY g ORDER BY g",
         "a|60|1;b|5|3;null|7|2"},
        {"SELECT g, count(*), row_number() OVER (ORDER BY g) FROM w GROUP BY g HAVING count(*) > 1 ORDER BY "
         "g",
         "a|3|1;b|2|2"},
        {"SELECT y, sum(count(*)) OVER (ORDER BY y) FROM w GROUP BY y ORDER BY y", "1|3;2|5;3|6"},
    };
    for (const WindowCase& c : cases)
        EXPECT_EQ(f.rowsOf(c.sql), c.expected) << c.sql;
}

TEST(WindowTest, BadWindowCallsFail) {
    // One fixture serves all the statements, and the check after the loop depends on that: the
    // case with v defined twice fails after v has been named once, and a fresh engine could not
    // show whether that name was left behind.
    WindowFixture f;
    // Surplus arguments fail in the parser, which wants ')' after the last argument a function
    // takes. The last two cases fail on data instead: text that is no number, and a sum one past
    // the largest 64-bit integer, which is an error and does not wrap around.
    const WindowCase cases[] = {
        {"SELECT row_number(x) OVER () FROM w", "SQL error: expected ')'"},
        {"SELECT lag(x, 1, 0, 1) OVER () FROM w", "SQL error: expected ')'"},
        {"SELECT ntile(2) OVER () FROM w", "SQL error: unknown window function: ntile"},
        {"SELECT lag(x) FILTER (WHERE x > 0) OVER () FROM w",
         "SQL error: FILTER is only supported on aggregate window functions"},
        {"SELECT sum(x) OVER (ORDER BY id ROWS UNBOUNDED FOLLOWING) FROM w",
         "SQL error: window frame cannot start with UNBOUNDED FOLLOWING"},
        {"SELECT sum(x) OVER (ORDER BY id ROWS BETWEEN CURRENT ROW AND UNBOUNDED PRECEDING) FROM w",
         "SQL error: window frame cannot end with UNBOUNDED PRECEDING"},
        {"SELECT sum(x) OVER (ORDER BY id ROWS -1 PRECEDING) FROM w",
         "SQL error: window frame offset cannot be negative"},
        {"SELECT sum(x) OVER (ORDER BY id RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM w",
         "SQL error: only ROWS window frames are supported"},
        {"SELECT sum(x) OVER (ORDER BY id GROUPS 1 PRECEDING) FROM w",
         "SQL error: only ROWS window frames are supported"},
        {"SELECT sum(x) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING 2 FOLLOWING) FROM w",
         "SQL error: expected and"},
        {"SELECT sum(x) OVER win FROM w", "SQL error: unknown named window: win"},
        {"SELECT sum(x) OVER (win) FROM w WINDOW win AS ()", "SQL error: expected ')'"},
        {"SELECT rank() OVER v FROM w WINDOW v AS (ORDER BY id), v AS (ORDER BY x)",
         "SQL error: duplicate named window: v"},
        {"SELECT rank() OVER v FROM w WINDOW v (ORDER BY id)", "SQL error: expected as"},
        {"SELECT lead(x, -1) OVER (ORDER BY id) FROM w", "SQL error: lead/lag offset cannot be negative"},
        {"SELECT sum(g) OVER () FROM w", "SQL error: cannot convert string to floating point: a"},
        {"SELECT sum(k) OVER () FROM (VALUES (9223372036854775807), (1)) AS v(k)",
         "SQL error: integer out of range"},
    };
    for (const WindowCase& c : cases)
        EXPECT_EQ(errorOf<CError>([&] { f.rowsOf(c.sql); }), c.expected) << c.sql;
    // A failed binding leaves no named window behind for the next statement.
    EXPECT_EQ(errorOf<CError>([&] { f.rowsOf("SELECT rank() OVER v FROM w"); }),
              "SQL error: unknown named window: v");
}

} // namespace
} // namespace vx::test
