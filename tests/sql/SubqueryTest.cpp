// Subqueries in expressions (scalar, EXISTS, IN, ANY/ALL, row-value IN and comparisons) with correlation
// across levels, LATERAL derived tables and the parenthesised FROM sources.
#include <gtest/gtest.h>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// Ids 1 and 3 are in both tables, 2 and 4 only in t and 5 only in u, so a correlation on u.id =
// t.id finds one row or none. The expected texts of the tests below are worked out from these
// rows; changing a row means working them out again.
struct SubqueryFixture : EngineFixture {
    SubqueryFixture() {
        // The null v of id 2 and the null s of id 3 feed the three-valued cases. For instance, id
        // NOT IN (SELECT v FROM t) keeps no row: no id equals 10 or 30, but the comparison with
        // the null stays unknown. The v of 10 occurs twice, so ids 1 and 4 tie wherever only v is
        // compared.
        addTable("t", {{"id", "i8"}, {"v", "i8"}, {"s", "str"}},
                 {{1, 10, "a"}, {2, cvar(), "b"}, {3, 30, cvar()}, {4, 10, "d"}});
        addTable("u", {{"id", "i8"}, {"w", "str"}}, {{1, "x"}, {3, "y"}, {5, "z"}}, true);
    }
};

struct SubqueryCase {
    const char* sql;
    // Either the rows as text, with | between columns, ; between rows and null spelled out, or, in
    // the lists of failures, the complete error message.
    const char* expected;
};

TEST(SubqueryTest, SubqueriesInExpressionsGiveTheirValues) {
    SubqueryFixture f;
    // An empty subquery gives null as a scalar, true for ALL and false for ANY, which is why 1 <
    // ALL and 1 = ANY over ids above 9 give true|false. In a row-value IN a null matters only if
    // the other columns match: (1, 2) against (1, NULL) is null, while against (2, NULL) the first
    // column already makes it false. The query that selects s has no ORDER BY, so its a;null also
    // depends on t being scanned in insertion order.
    const SubqueryCase cases[] = {
        {"SELECT id, (SELECT w FROM u WHERE u.id = t.id) FROM t ORDER BY id", "1|x;2|null;3|y;4|null"},
        {"SELECT (SELECT id FROM u WHERE id > 10)", "null"},
        {"SELECT (SELECT id FROM u ORDER BY id DESC LIMIT 1)", "5"},
        // The inner level's id hides the outer one.
        {"SELECT (SELECT id FROM u WHERE id = 5) FROM t WHERE t.id = 1", "5"},
        {"SELECT id FROM t WHERE id IN (SELECT id FROM u) ORDER BY id", "1;3"},
        {"SELECT id FROM t WHERE id NOT IN (SELECT id FROM u) ORDER BY id", "2;4"},
        {"SELECT id FROM t WHERE id NOT IN (SELECT v FROM t)", ""},
        {"SELECT id IN (SELECT v FROM t), 5 IN (SELECT id FROM u WHERE id > 9) FROM t WHERE id = 1",
         "null|false"},
        {"SELECT id FROM t WHERE id IN (SELECT 1 UNION SELECT 4) ORDER BY id", "1;4"},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.id) ORDER BY id", "1;3"},
        {"SELECT id FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.id = t.id) ORDER BY id", "2;4"},
        // Only the subquery reads t.id: the scan must still decode it.
        {"SELECT s FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.id)", "a;null"},
        {"SELECT t.id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.v < t.v)", "3"},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM u WHERE EXISTS "
         "(SELECT 1 FROM t AS z WHERE z.id = u.id AND z.id = t.id)) ORDER BY id",
         "1;3"},
        {"SELECT id FROM t WHERE v > ALL (SELECT v FROM t WHERE id <> 3 AND v IS NOT NULL)", "3"},
        {"SELECT id FROM t WHERE v > ALL (SELECT v FROM t WHERE id = 2)", ""},
        {"SELECT id FROM t WHERE v = ANY (SELECT 30 UNION SELECT 40)", "3"},
        {"SELECT 1 < ALL (SELECT id FROM u WHERE id > 9), 1 = ANY (SELECT id FROM u WHERE id > 9)",
         "true|false"},
        {"SELECT id FROM t WHERE s LIKE ANY (SELECT 'a' UNION ALL SELECT 'd') ORDER BY id", "1;4"},
        {"SELECT id FROM t WHERE (id, v) IN (SELECT 1, 10 UNION ALL SELECT 3, 30) ORDER BY id", "1;3"},
        {"SELECT (1, 2) IN (SELECT 1, NULL), (1, 2) IN (SELECT 2, NULL), (1, 2) NOT IN (SELECT 1, 2 "
         "FROM u WHERE id > 9)",
         "null|false|true"},
        {"SELECT id FROM t ORDER BY (SELECT w FROM u WHERE u.id = t.id) NULLS LAST, id", "1;3;2;4"},
        {"SELECT t.id, u.id FROM t JOIN u ON u.id = (SELECT max_id FROM (SELECT 3 AS max_id) m) "
         "WHERE t.id < 3 ORDER BY 1",
         "1|3;2|3"},
        {"SELECT * FROM (VALUES (1), (2)) AS n(k) WHERE k IN (SELECT id FROM u)", "1"},
        {"VALUES ((SELECT w FROM u WHERE id = 3))", "y"},
        // A WITH query as an expression subquery; a parenthesised set operation as a derived table.
        {"SELECT id FROM t WHERE id IN (WITH k AS (SELECT id FROM u) SELECT id FROM k) ORDER BY id", "1;3"},
        {"SELECT (WITH k AS (SELECT max(id) AS m FROM u) SELECT m FROM k), "
         "EXISTS (WITH k AS (SELECT 1) SELECT * FROM k WHERE false)",
         "5|false"},
        {"SELECT id FROM t WHERE v = ANY (WITH k (x) AS (VALUES (30), (40)) SELECT x FROM k)", "3"},
        {"SELECT d.id FROM ((SELECT id FROM t WHERE id < 3) UNION (SELECT id FROM u)) AS d ORDER BY 1",
         "1;2;3;5"},
        {"SELECT count(*) FROM (((SELECT id FROM u)) EXCEPT (SELECT id FROM t)) d", "1"},
    };
    // The queries only read, so one fixture serves the whole list and a case can be added at any
    // position. The SQL text is attached to the check because the loop would otherwise hide which
    // case failed.
    for (const SubqueryCase& c : cases)
        EXPECT_EQ(f.rowsOf(c.sql), c.expected) << c.sql;
}

TEST(SubqueryTest, BadSubqueriesFail) {
    SubqueryFixture f;
    // SELECT id, w FROM u has two columns and also three rows, and the expected message is the one
    // about columns, so the column count is checked ahead of the row count. In the last case the
    // scalar subquery sits inside an EXISTS, and its error must reach the caller instead of
    // turning into false.
    const SubqueryCase cases[] = {
        {"SELECT (SELECT id FROM u)", "SQL error: scalar subquery returned more than one row"},
        {"SELECT (SELECT id, w FROM u)", "SQL error: scalar subquery must select exactly one column"},
        {"SELECT 1 WHERE 1 IN (SELECT id, w FROM u)", "SQL error: subquery must select exactly one column"},
        {"SELECT 1 WHERE 1 = ANY (SELECT * FROM u)", "SQL error: subquery must select exactly one column"},
        {"SELECT (1, 2) IN (SELECT id FROM u)",
         "SQL error: row-value subquery column count does not match row"},
        {"SELECT (SELECT u.nope FROM u) FROM t", "SQL error: unknown column: u.nope"},
        // The qualifier names the inner source: the outer level is not asked.
        {"SELECT (SELECT t.w FROM t) FROM u AS t", "SQL error: unknown column: t.w"},
        {"SELECT (SELECT nope FROM u) FROM t", "SQL error: unknown column: nope"},
        {"SELECT 1 WHERE EXISTS (SELECT 1 FROM u WHERE id = (SELECT id FROM u))",
         "SQL error: scalar subquery returned more than one row"},
    };
    for (const SubqueryCase& c : cases)
        EXPECT_EQ(errorOf<CError>([&] { f.rowsOf(c.sql); }), c.expected) << c.sql;
}

TEST(SubqueryTest, RowValuesCompareInThreeValuedLogic) {
    SubqueryFixture f;
    // A pair that differs settles equality even beside a null: (1, NULL) = (2, NULL) is false,
    // while (1, NULL) = (1, NULL) stays null. With (v, id) > (10, 1), id 1 is equal and drops out,
    // id 2 is unknown, id 3 wins on 30 and id 4 ties on 10 and wins on its id. A row-value
    // subquery without rows counts as nulls, so comparing (1, 2) with it gives null and no error.
    const SubqueryCase cases[] = {
        {"SELECT (1, NULL) = (1, NULL), (1, NULL) <> (1, NULL), (1, NULL) = (2, NULL), (1, NULL) <> (2, "
         "NULL)",
         "null|null|false|true"},
        // The first pair that differs decides an ordering.
        {"SELECT (1, NULL) < (2, 0), (NULL, 1) < (2, 0), (1, 2) <= (1, 2), (1, 2) < (1, 2), (1, 3) > (1, 2), "
         "(2, 1) >= (1, 9)",
         "true|null|true|false|true|true"},
        {"SELECT (1, 1.0) = (1.0, 1), ('a', 2) != ('a', 2)", "true|false"},
        {"SELECT (1, NULL) IS NOT DISTINCT FROM (1, NULL), (1, 2) IS DISTINCT FROM (1, NULL), "
         "(NULL, NULL) IS DISTINCT FROM (NULL, NULL)",
         "true|true|false"},
        {"SELECT id FROM t WHERE (v, id) > (10, 1) ORDER BY id", "3;4"},
        // An undecided comparison stays undecided under NOT.
        {"SELECT id FROM t WHERE NOT ((id, v) = (2, 5)) ORDER BY id", "1;3;4"},
        {"SELECT id FROM t WHERE (id, v) = (SELECT 3, 30)", "3"},
        {"SELECT id FROM t WHERE (id, s) = (SELECT u.id, 'a' FROM u WHERE u.id = t.id) ORDER BY id", "1"},
        {"SELECT (1, 2) = (SELECT id, id FROM u WHERE id > 9), (1, 2) < (SELECT 1, 3)", "null|true"},
    };
    for (const SubqueryCase& c : cases)
        EXPECT_EQ(f.rowsOf(c.sql), c.expected) << c.sql;
    // A width mismatch has one message for two written rows and another for a row against a
    // subquery. The subquery over u has the right width but three rows, so it gets past the width
    // check and fails on the row count.
    const SubqueryCase errors[] = {
        {"SELECT (1, 2) = (1, 2, 3)", "SQL error: row-value expression column count does not match row"},
        {"SELECT (1, 2) = (SELECT id, id FROM u)",
         "SQL error: row-value subquery returned more than one row"},
        {"SELECT (1, 2) < (SELECT 1)", "SQL error: row-value subquery column count does not match row"},
        {"SELECT (1, 2) IS (1, 2)", "SQL error: expected distinct"},
    };
    for (const SubqueryCase& c : errors)
        EXPECT_EQ(errorOf<CError>([&] { f.rowsOf(c.sql); }), c.expected) << c.sql;
}

// The same parameter vector serves two runs: one whose value contains SQL punctuation and one
// whose value matches a row, the second with the placeholder beside a correlated condition.
TEST(SubqueryTest, BoundParametersInsideSubqueriesStayLiterals) {
    SubqueryFixture f;
    CVector<cvar> params;
    // Pasted between quotes, this text would close the subquery and add a condition that is true
    // for every row. Compared as one value it equals no s, so the inner query is empty and IN
    // keeps nothing.
    params.push_back(cvar(cstr("a') OR ('1' = '1")));
    f.engine->executeBound("SELECT id FROM t WHERE s IN (SELECT s FROM t WHERE s = ?)", params);
    EXPECT_TRUE(f.delegate.rows.empty());
    // The s of d belongs to id 4 alone, so EXISTS holds for that one outer row.
    params[0] = cvar(cstr("d"));
    f.engine->executeBound(
        "SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.s = ? AND x.id = t.id)", params);
    // The first run left delegate.rows empty, so this counts the second run alone. It is an ASSERT
    // because the next line indexes the first row.
    ASSERT_EQ(f.delegate.rows.size(), 1u);
    EXPECT_EQ(int(f.delegate.rows[0][0]), 4);
}

TEST(SubqueryTest, NestingOfSubqueriesIsLimited) {
    SubqueryFixture f;
    // Wraps the constant 1 in the given number of scalar subqueries below an outer SELECT: two
    // levels give SELECT (SELECT (SELECT 1)), which is three statements in all.
    const auto nested = [](int levels) {
        std::string sql = "1";
        for (int i = 0; i < levels; ++i)
            sql = "(SELECT " + sql + ")";
        return "SELECT " + sql;
    };
    // With the outer SELECT these are 61 and 71 nested statements, one on each side of the limit
    // of 64. They do not pin the exact level at which the error starts.
    EXPECT_EQ(f.rowsOf(nested(60)), "1");
    EXPECT_EQ(errorOf<CError>([&] { f.rowsOf(nested(70)); }),
              "SQL error: nested statements exceed 64 levels");
}

TEST(SubqueryTest, LateralSourcesRunForEveryLeftRow) {
    SubqueryFixture f;
    // LIMIT 1 applies anew to each left row: the smallest u.id not below 2 is 3, and not below 4
    // it is 5. LEFT JOIN keeps ids 2 and 4 with a null, where the comma join drops them. A lateral
    // source also sees the lateral source before it: id 2 gives k = 4 and then j = 5. In the last
    // case the LATERAL is the first source of its FROM and reads u.id from the enclosing query.
    const SubqueryCase cases[] = {
        {"SELECT t.id, l.w FROM t, LATERAL (SELECT w FROM u WHERE u.id = t.id) AS l ORDER BY 1", "1|x;3|y"},
        {"SELECT t.id, l.w FROM t LEFT JOIN LATERAL (SELECT w FROM u WHERE u.id = t.id) l ON true ORDER BY 1",
         "1|x;2|null;3|y;4|null"},
        {"SELECT t.id, l.n FROM t CROSS JOIN LATERAL "
         "(SELECT id AS n FROM u WHERE u.id >= t.id ORDER BY id LIMIT 1) l ORDER BY 1",
         "1|1;2|3;3|3;4|5"},
        {"SELECT t.id, l.a FROM t JOIN LATERAL (SELECT t.v + 1) AS l(a) ON l.a > 15", "3|31"},
        {"SELECT t.id, l.k, m.j FROM t, LATERAL (SELECT t.id * 2 AS k) l, LATERAL (SELECT l.k + 1 AS j) m "
         "WHERE t.id < 3 ORDER BY 1",
         "1|2|3;2|4|5"},
        {"SELECT (SELECT count FROM LATERAL (SELECT u.id AS count) c) FROM u ORDER BY 1", "1;3;5"},
    };
    for (const SubqueryCase& c : cases)
        EXPECT_EQ(f.rowsOf(c.sql), c.expected) << c.sql;
}

TEST(SubqueryTest, ParenthesisedSourcesAreChecked) {
    SubqueryFixture f;
    // The derived table d holds the same query that works in the test above, but without LATERAL
    // it cannot see t. VALUES is accepted as a derived table with an alias, yet refused after
    // LATERAL even with one. Doubling the parentheses around a join must not change its message.
    const SubqueryCase cases[] = {
        {"SELECT * FROM t, LATERAL (VALUES (1)) v", "SQL error: LATERAL requires a derived SELECT source"},
        {"SELECT * FROM t, LATERAL (SELECT 1)", "SQL error: lateral derived table requires an alias"},
        {"SELECT * FROM t, LATERAL (SELECT id FROM u) l (a, b)",
         "SQL error: lateral column alias count does not match result"},
        {"SELECT * FROM t, LATERAL (SELECT id, w AS id FROM u) l",
         "SQL error: duplicate lateral table column: id"},
        {"SELECT * FROM t RIGHT JOIN LATERAL (SELECT 1 AS one) l ON true",
         "SQL error: a LATERAL source can only be joined by INNER, CROSS or LEFT JOIN"},
        {"SELECT * FROM t, (SELECT w FROM u WHERE u.id = t.id) d", "SQL error: unknown column: t.id"},
        {"SELECT * FROM (VALUES (1))", "SQL error: VALUES table requires an alias"},
        {"SELECT * FROM (SELECT id, w AS id FROM u) x", "SQL error: duplicate derived table column: id"},
        {"SELECT * FROM (t JOIN u USING (id))", "SQL error: a parenthesised FROM source must be a query "
                                                "(SELECT, VALUES or WITH); parenthesised joins "
                                                "are not accepted"},
        {"SELECT * FROM ((t JOIN u USING (id)))", "SQL error: a parenthesised FROM source must be a query "
                                                  "(SELECT, VALUES or WITH); parenthesised joins "
                                                  "are not accepted"},
        {"SELECT id FROM t WHERE id IN (WITH k AS (SELECT id FROM u) DELETE FROM u)",
         "SQL error: only queries are allowed here"},
    };
    // The message is compared in full, so rewording an error in the engine means changing the text
    // here too.
    for (const SubqueryCase& c : cases)
        EXPECT_EQ(errorOf<CError>([&] { f.rowsOf(c.sql); }), c.expected) << c.sql;
}

} // namespace
} // namespace vx::test
