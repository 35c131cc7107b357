// SELECT DISTINCT ON: the first row of each key after ORDER BY survives, at every query level, with
// null keys as one group and numbers equal by value.
#include <gtest/gtest.h>

#include "SQLSupport.h"

namespace vx::test {
namespace {

struct DistinctOnFixture : EngineFixture {
    DistinctOnFixture() {
        addTable("t", {{"id", "i8"}, {"a", "i8"}, {"b", "str"}, {"f", "f8"}},
                 {{1, 1, "x", 1.0},
                  {2, 1, "y", 2.0},
                  {3, 2, "x", cvar()},
                  {4, cvar(), "z", 1.0},
                  {5, cvar(), cvar(), 3.0},
                  {6, 2, "y", 1.5}});
    }
};

TEST(DistinctOnTest, KeepsTheFirstRowOfEachKeyInTheSortedOrder) {
    DistinctOnFixture f;
    const struct {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"SELECT DISTINCT ON (a) a, b, id FROM t ORDER BY a, id", "1|x|1;2|x|3;null|z|4"},
        {"SELECT DISTINCT ON (a) a, id FROM t ORDER BY a, id DESC", "1|2;2|6;null|5"},
        {"SELECT DISTINCT ON (a) id FROM t ORDER BY a DESC, id", "4;3;1"},
        {"SELECT DISTINCT ON (a, b) a, b, id FROM t ORDER BY a, b, id",
         "1|x|1;1|y|2;2|x|3;2|y|6;null|z|4;null|null|5"},
        {"SELECT DISTINCT ON (b) b, id FROM t ORDER BY b NULLS FIRST, id", "null|5;x|1;y|2;z|4"},
        {"SELECT DISTINCT ON (b) b, id FROM t ORDER BY b DESC NULLS LAST, id DESC", "z|4;y|6;x|3;null|5"},
        // The key is an expression over the rows, not one of the outputs.
        {"SELECT DISTINCT ON (mod(a, 2), b IS NULL) id FROM t ORDER BY mod(a, 2), b IS NULL, id", "3;1;4;5"},
        // The integer 1 and the float 1.0 are one key.
        {"SELECT DISTINCT ON (CASE WHEN id < 3 THEN a ELSE f END) id FROM t ORDER BY id", "1;3;5;6"},
        // A position or an output's name stands for that output.
        {"SELECT DISTINCT ON (1) a, id FROM t ORDER BY 1, 2", "1|1;2|3;null|4"},
        {"SELECT DISTINCT ON (g) a AS g, id FROM t ORDER BY g, id DESC", "1|2;2|6;null|5"},
        // OFFSET and LIMIT count the rows that survive.
        {"SELECT DISTINCT ON (a) a, id FROM t ORDER BY a, id LIMIT 2 OFFSET 1", "2|3;null|4"},
        {"SELECT DISTINCT ON (a) a, id FROM t ORDER BY a, id LIMIT 1", "1|1"},
        // Without ORDER BY the rows come in scan order.
        {"SELECT DISTINCT ON (a) id FROM t", "1;3;4"},
        {"SELECT DISTINCT ON (a) a, b FROM t GROUP BY a, b ORDER BY a, b DESC", "1|y;2|y;null|null"},
        {"SELECT id FROM t WHERE id IN (SELECT DISTINCT ON (a) id FROM t ORDER BY a, id DESC) ORDER BY id",
         "2;5;6"},
        {"SELECT u.k, s.id FROM (VALUES (1), (2)) AS u(k), "
         "LATERAL (SELECT DISTINCT ON (b) b, id FROM t WHERE t.a = u.k ORDER BY b, id DESC) AS s "
         "ORDER BY u.k, s.b",
         "1|1;1|2;2|3;2|6"},
        {"SELECT DISTINCT ON (a) a, row_number() OVER (ORDER BY id DESC) FROM t ORDER BY a, id",
         "1|6;2|4;null|3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.rowsOf(c.sql), c.rows) << c.sql;
}

TEST(DistinctOnTest, MalformedListsAndAggregatesFail) {
    DistinctOnFixture f;
    const struct {
        const char* sql;
        const char* message;
    } cases[] = {
        {"SELECT DISTINCT ON a, id FROM t", "SQL error: expected '('"},
        {"SELECT DISTINCT ON (a id FROM t", "SQL error: expected ')'"},
        {"SELECT DISTINCT ON () id FROM t", "SQL error: expected identifier"},
        {"SELECT DISTINCT ON (a) count(*) FROM t",
         "SQL error: DISTINCT ON is not supported with aggregate SELECT"},
        {"SELECT DISTINCT ON (a) a, count(*) FROM t GROUP BY a",
         "SQL error: DISTINCT ON is not supported with aggregate SELECT"},
        {"SELECT DISTINCT ON (3) a, id FROM t", "SQL error: DISTINCT ON position 3 is not in select list"},
        {"SELECT DISTINCT ON (a) a FROM t GROUP BY b",
         "SQL error: selected expression must appear in GROUP BY"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf<CError>([&] { f.rowsOf(c.sql); }), c.message) << c.sql;
}

} // namespace
} // namespace vx::test
