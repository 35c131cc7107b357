// The parse stage of queries: a whole query read into its tree before anything is bound, so that a
// syntax error anywhere comes before any name or type error, and a parse reads no schema and no table.
#include <gtest/gtest.h>

#include "SQLSupport.h"

namespace vx::test {
namespace {

using rk::QueryParser;
using rk::QueryTree;

// Drives the query parser on its own and checks the trees and errors it gives. A text becomes
// tokens and a Parser in the fixture, the query parser turns these into a shared constant tree,
// and a test walks that tree or catches the error thrown on the way. Some statements also go
// through the engine's script path, to show that running them reports the same error or that the
// parsed form gives the expected rows. Each test builds its own engine on a fresh database, so no
// state passes between them.
const char* const kParsedTable = "CREATE TABLE t (id int PRIMARY KEY, k int, v int); "
                                 "INSERT INTO t VALUES (1, 1, 10), (2, 1, 20), (3, 2, 50)";

// The Parser points at the engine's schema and lives only for this call; the returned tree is what
// callers keep. Text left over after a complete query is refused here, so a tree always stands for
// the whole text.
std::shared_ptr<const QueryTree> parsedTree(EngineFixture& f, const std::string& sql) {
    Parser parser = f.parserOf(sql);
    return QueryParser(*f.engine).statement(parser);
}

// The errors are told apart by running each statement in two forms. In the second case the first
// "garbage" is read as the alias of nowhere and the second is left over, giving "expected end of
// statement"; the mended form keeps only the alias, so planning gets as far as the unknown table.
TEST(SQLQueryParserTest, ASyntaxErrorAfterABindingErrorIsReported) {
    EngineFixture f;
    f.engine->executeScript(kParsedTable);
    // Each statement fails to bind or run when its syntax error is mended; read and bound in one pass,
    // it failed that way before reaching the syntax error.
    const SyntaxFirstCase cases[] = {
        {"SELECT id FROM t WHERE nothing = 1 ORDER BY", "expected identifier",
         "SELECT id FROM t WHERE nothing = 1", "unknown column: nothing"},
        {"SELECT * FROM nowhere garbage garbage", "expected end of statement",
         "SELECT * FROM nowhere garbage", "unknown table: nowhere"},
        {"SELECT t.id FROM t JOIN nowhere ON t.id = nowhere.id ORDER BY", "expected identifier",
         "SELECT t.id FROM t JOIN nowhere ON t.id = nowhere.id", "unknown table: nowhere"},
        {"SELECT (SELECT x FROM nowhere) FROM t LIMIT", "expected literal value",
         "SELECT (SELECT x FROM nowhere) FROM t", "unknown table: nowhere"},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM nowhere WHERE)", "expected identifier",
         "SELECT id FROM t WHERE EXISTS (SELECT 1 FROM nowhere)", "unknown table: nowhere"},
        {"SELECT id FROM t UNION SELECT id, k FROM t UNION SELECT", "expected identifier",
         "SELECT id FROM t UNION SELECT id, k FROM t",
         "set operation branches must return the same number of columns"},
        {"SELECT * FROM nowhere, (SELECT 1 AS x y) AS d", "expected end of statement",
         "SELECT * FROM nowhere, (SELECT 1 AS x) AS d", "unknown table: nowhere"},
        {"WITH a AS (SELECT nothing FROM t) SELECT * FROM a WHERE (", "expected identifier",
         "WITH a AS (SELECT nothing FROM t) SELECT * FROM a", "unknown column: nothing"},
        {"SELECT k, count(*) FROM t GROUP BY nothing HAVING", "expected identifier",
         "SELECT k, count(*) FROM t GROUP BY nothing", "unknown column: nothing"},
        {"SELECT * FROM t, LATERAL (SELECT t.nothing) AS l WHERE id IN ()",
         "IN expression list cannot be empty", "SELECT * FROM t, LATERAL (SELECT t.nothing) AS l",
         "unknown column: t.nothing"},
        {"SELECT id FROM t WHERE nothing = 1 WINDOW w AS (ORDER BY)", "expected identifier",
         "SELECT id FROM t WHERE nothing = 1 WINDOW w AS (ORDER BY id)", "unknown column: nothing"},
        {"SELECT 1 / 0 FROM t ORDER BY id extra", "expected end of statement",
         "SELECT 1 / 0 FROM t ORDER BY id", "division by zero"},
        {"(SELECT nothing FROM t) UNION (SELECT 1 FROM)", "expected identifier",
         "(SELECT nothing FROM t) UNION (SELECT 1 FROM t)", "unknown column: nothing"},
        {"VALUES (nothing), (1, 2)", "VALUES rows must have the same column count", "VALUES (nothing), (1)",
         "unknown column: nothing"},
    };
    // The mended half guards the test itself: without it, a case whose later error had disappeared
    // would still pass on its syntax error alone.
    expectSyntaxErrorsFirst(f, cases);
    // Nothing was written or lost on the way.
    EXPECT_EQ(f.rowsOf("SELECT id, k, v FROM t ORDER BY id"), "1|1|10;2|1|20;3|2|50");
}

TEST(SQLQueryParserTest, ParsingReadsNoSchemaAndNoTable) {
    EngineFixture f;
    f.engine->executeScript(kParsedTable);
    // Kept as text, so that any change to the schema shows in one string comparison at the end.
    const cstr schemaBefore = f.engine->schema.toString();
    // Taken after the setup script, so that only work done by the statements below could move
    // these counters.
    const uint64_t scanned = f.engine->rowsScanned, runs = f.engine->nestedRuns;
    // Unknown tables and columns, and a division by zero, are no concern of the parse.
    const std::string good = "WITH w AS (SELECT c FROM missing) SELECT n.a, (SELECT max(x) FROM gone) "
                             "FROM nowhere AS n JOIN (SELECT 1 / 0 AS z) AS d ON n.a = d.z, t "
                             "WHERE n.b IN (SELECT c FROM w) AND t.id = 1";
    // The names missing, gone and nowhere exist in no schema, and 1 / 0 would fail if evaluated,
    // so getting through without an error shows that names stay unresolved and constants
    // uncomputed.
    EXPECT_NO_THROW(parsedTree(f, good));
    // The text is a std::string because some cases extend the good query. With " WHERE" added, the
    // query is already complete with its own WHERE, so the second is leftover text; with " ORDER
    // BY" added, a clause has begun and lacks its expression.
    const struct {
        std::string statement;
        const char* error;
    } bad[] = {
        {good + " WHERE", "SQL error: expected end of statement"},
        {good + " ORDER BY", "SQL error: expected identifier"},
        {"SELECT * FROM nowhere WHERE (SELECT 1 FROM gone WHERE) = 1", "SQL error: expected identifier"},
        {"SELECT * FROM (INSERT INTO t VALUES (4, 4, 4)) AS d",
         "SQL error: a parenthesised FROM source must be a query (SELECT, VALUES or WITH); parenthesised "
         "joins "
         "are not accepted"},
        {"SELECT * FROM (WITH a AS (SELECT 1) DELETE FROM t) AS d",
         "SQL error: only queries are allowed here"},
        {"SELECT * FROM nowhere AS n (a, a)", "SQL error: duplicate derived table column alias: a"},
        {"SELECT * FROM (SELECT 1) JOIN t ON true", "SQL error: derived table requires an alias"},
        {"SELECT * FROM t RIGHT JOIN LATERAL (SELECT 1) AS l ON true",
         "SQL error: a LATERAL source can only be joined by INNER, CROSS or LEFT JOIN"},
        {"WITH RECURSIVE r AS (SELECT 1) SELECT * FROM r", "SQL error: recursive CTEs are not supported"},
        {"SELECT * FROM nowhere LIMIT 1 UNION SELECT 1", "SQL error: expected end of statement"},
    };
    for (const auto& c : bad) {
        // The parse alone must give the error first; the next check runs the same text through the
        // engine, which must give the same message and not one about a missing table.
        EXPECT_EQ(errorOf([&] { parsedTree(f, c.statement); }), c.error) << c.statement;
        EXPECT_EQ(f.rowsOrFailure(c.statement), "failed: " + std::string(c.error)) << c.statement;
    }
    // These checks also cover the failed runs through the engine: a statement refused by the
    // parser has scanned nothing and started no nested run.
    EXPECT_EQ(f.engine->schema.toString(), schemaBefore);
    EXPECT_EQ(f.engine->rowsScanned, scanned);
    EXPECT_EQ(f.engine->nestedRuns, runs);
    // Several cases fail inside a nested body, so a level taken on entry must be given back when
    // the error passes through.
    EXPECT_EQ(f.engine->nestedDepth, 0u);
    // Still three rows, so the INSERT and DELETE written inside FROM had no effect. This query
    // reads the table itself and therefore comes after the counter checks.
    EXPECT_EQ(f.rowsOf("SELECT count(*) FROM t"), "3");
}

// No table is created here: the tree is checked against the text alone. Sizes are asserted before
// elements are indexed, so a short list stops the test instead of being read past its end.
TEST(SQLQueryParserTest, TheTreeHoldsEveryClause) {
    EngineFixture f;
    const auto tree =
        parsedTree(f, "WITH a (x, y) AS (SELECT 1, 2), b AS (VALUES (3)) "
                      "SELECT DISTINCT ON (k) k, sum(v) AS s, row_number() OVER w "
                      "FROM t AS u (i, k, v) LEFT JOIN a ON a.x = u.i NATURAL JOIN b "
                      "CROSS JOIN LATERAL (SELECT u.i) AS l (z) JOIN (VALUES (1)) AS vv (q) USING (q) "
                      "WHERE v > 1 GROUP BY 1, k + 1 HAVING count(*) > 0 WINDOW w AS (ORDER BY k) "
                      "ORDER BY k DESC NULLS FIRST, 2 LIMIT 5 OFFSET 2");
    ASSERT_TRUE(tree->hasWith);
    ASSERT_EQ(tree->with.size(), 2u);
    EXPECT_EQ(tree->with[0].name, "a");
    EXPECT_EQ(tree->with[0].aliases, (std::vector<cstr>{"x", "y"}));
    EXPECT_EQ(tree->with[1].body->statements.size(), 1u);
    // The outer list holds the operands of UNION and EXCEPT, the inner one the operands joined by
    // INTERSECT, so a plain SELECT is terms[0][0]. Its ORDER BY and LIMIT are kept in the select
    // itself, which is why there is no tail.
    ASSERT_EQ(tree->terms.size(), 1u);
    EXPECT_FALSE(tree->hasTail);
    const rk::SelectTree& s = *tree->terms[0][0].term.select;
    // DISTINCT ON fills its own list and leaves the plain DISTINCT flag unset.
    EXPECT_FALSE(s.distinct);
    EXPECT_EQ(s.distinctOn.size(), 1u);
    ASSERT_EQ(s.items.size(), 3u);
    EXPECT_EQ(s.items[1].name, "s");
    EXPECT_EQ(s.items[2].expr.kind, ValueExpr::Window);
    // Sources stand in written order, t, a, b, the lateral body and the VALUES list, and each
    // join's kind and condition are kept on its right-hand source.
    ASSERT_EQ(s.from.size(), 5u);
    EXPECT_EQ(s.from[0].table, "t");
    EXPECT_EQ(s.from[0].alias, "u");
    EXPECT_EQ(s.from[0].columnAliases, (std::vector<cstr>{"i", "k", "v"}));
    EXPECT_EQ(s.from[1].joinKind, rk::JoinKinds::LeftJoin);
    EXPECT_TRUE(s.from[1].on);
    EXPECT_TRUE(s.from[2].natural);
    EXPECT_EQ(s.from[3].kind, rk::FromTree::Lateral);
    EXPECT_EQ(s.from[3].joinKind, rk::JoinKinds::CrossJoin);
    ASSERT_TRUE(s.from[3].body);
    // The outer reference u.i is still a table name and a column name, not yet tied to the source
    // u.
    const ParsedExpr& lateralItem = s.from[3].body->statements.at(0)->terms[0][0].term.select->items[0].expr;
    EXPECT_EQ(lateralItem.table + "." + lateralItem.column, "u.i");
    EXPECT_EQ(s.from[3].columnAliases, (std::vector<cstr>{"z"}));
    EXPECT_EQ(s.from[4].kind, rk::FromTree::Values);
    EXPECT_TRUE(s.from[4].hasUsing);
    EXPECT_EQ(s.from[4].usingNames, (std::vector<cstr>{"q"}));
    ASSERT_TRUE(s.where);
    EXPECT_TRUE(s.groups);
    ASSERT_EQ(s.groupBy.size(), 2u);
    // GROUP BY 1 is recorded as a position in the select list, while k + 1 is an ordinary
    // expression.
    EXPECT_TRUE(s.groupBy[0].position);
    EXPECT_FALSE(s.groupBy[1].position);
    EXPECT_TRUE(s.having);
    ASSERT_EQ(s.windows.size(), 1u);
    EXPECT_EQ(s.windows[0].name, "w");
    ASSERT_EQ(s.orderBy.size(), 2u);
    // nullsGiven records that the NULLS placement was written out, apart from which placement it
    // is.
    EXPECT_TRUE(s.orderBy[0].key.descending && s.orderBy[0].key.nullsFirst && s.orderBy[0].key.nullsGiven);
    EXPECT_TRUE(s.limit.hasLimit);
    EXPECT_EQ(s.limit.limit, 5);
    EXPECT_EQ(s.limit.offset, 2);

    // INTERSECT binds tighter than UNION and EXCEPT, so this reads as (SELECT 1 INTERSECT ALL
    // SELECT 1) UNION (SELECT 2) EXCEPT VALUES (3): three terms, the first with two operands.
    const auto sets = parsedTree(f, "SELECT 1 AS n INTERSECT ALL SELECT 1 UNION (SELECT 2) EXCEPT VALUES (3) "
                                    "ORDER BY n DESC, 1 LIMIT 2");
    ASSERT_EQ(sets->terms.size(), 3u);
    EXPECT_EQ(sets->terms[0].size(), 2u);
    // ALL is stored on the operand that follows the operator.
    EXPECT_TRUE(sets->terms[0][1].term.kind == rk::SetTermTree::Select && sets->terms[0][1].all);
    // Each entry is the operator before its term: -1 for the first, which has none, 0 for UNION
    // and 2 for EXCEPT.
    EXPECT_EQ(sets->termOps, (std::vector<int>{-1, 0, 2}));
    EXPECT_EQ(sets->terms[1][0].term.kind, rk::SetTermTree::Nested);
    EXPECT_EQ(sets->terms[2][0].term.kind, rk::SetTermTree::Values);
    // After a set operation the closing ORDER BY and LIMIT apply to the combined result, so they
    // are held by the query and not by its last branch.
    ASSERT_TRUE(sets->hasTail);
    ASSERT_EQ(sets->order.size(), 2u);
    EXPECT_EQ(sets->order[0].name, "n");
    EXPECT_TRUE(sets->order[1].position);
    EXPECT_EQ(sets->limit.limit, 2);
}

TEST(SQLQueryParserTest, SubqueriesOfExpressionsGetTheirTreesWithTheStatement) {
    EngineFixture f;
    f.engine->executeScript(kParsedTable);
    const auto tree =
        parsedTree(f, "SELECT (SELECT max(v) FROM t AS u WHERE u.k = t.k) FROM t "
                      "WHERE id IN (SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS w WHERE w.id = 1))");
    const rk::SelectTree& s = *tree->terms[0][0].term.select;
    const ParsedExpr& scalar = s.items[0].expr;
    ASSERT_TRUE(scalar.query);
    ASSERT_EQ(scalar.query->statements.size(), 1u);
    EXPECT_EQ(scalar.query->statements[0]->terms[0][0].term.select->from[0].alias, "u");
    const ParsedExpr& in = *s.where;
    ASSERT_TRUE(in.query);
    const ParsedExpr& exists = *in.query->statements[0]->terms[0][0].term.select->where;
    EXPECT_EQ(exists.kind, ValueExpr::Exists);
    ASSERT_TRUE(exists.query);
    EXPECT_EQ(exists.query->statements[0]->terms[0][0].term.select->from[0].alias, "w");
    // One tree planned twice gives the same rows: binding leaves it as it was.
    for (int run = 0; run < 2; ++run) {
        // Planning takes the tree by constant reference and runs inside the loop, so the second
        // pass would show anything the first had altered.
        const SQL::QueryPlan plan = f.engine->planner.planQuery(*tree, nullptr);
        const SQL::ResultSet result = plan.run(SQL::Row());
        // EXISTS holds because row 1 is there, so IN accepts all three ids. The scalar subquery
        // then gives the largest v for each row's k: 20 for ids 1 and 2, where k is 1, and 50 for
        // id 3.
        ASSERT_EQ(result.rows.size(), 3u);
        EXPECT_TRUE(result.rows[0][0] == cvar(int64_t(20)));
        EXPECT_TRUE(result.rows[1][0] == cvar(int64_t(20)));
        EXPECT_TRUE(result.rows[2][0] == cvar(int64_t(50)));
    }
}

TEST(SQLQueryParserTest, AWithSubqueryOfAnExpressionIsParsedIntoTheTree) {
    EngineFixture f;
    f.engine->executeScript(kParsedTable);
    const auto tree = parsedTree(f, "SELECT id FROM t WHERE k IN (WITH w AS (SELECT 1 AS k) SELECT k FROM w) "
                                    "AND EXISTS (WITH e AS (SELECT 2) SELECT * FROM e, t AS x)");
    const rk::SelectTree& s = *tree->terms[0][0].term.select;
    ASSERT_EQ(s.where->kind, ValueExpr::And);
    const ParsedExpr& in = *s.where->left;
    ASSERT_TRUE(in.query);
    EXPECT_TRUE(in.query->with);
    ASSERT_EQ(in.query->statements.size(), 1u);
    const QueryTree& body = *in.query->statements[0];
    ASSERT_TRUE(body.hasWith);
    EXPECT_EQ(body.with[0].name, "w");
    // A WITH name looks like any table name in the tree; matching it to its body is left to
    // planning.
    EXPECT_EQ(body.terms[0][0].term.select->from[0].table, "w");
    const ParsedExpr& exists = *s.where->right;
    ASSERT_TRUE(exists.query);
    ASSERT_EQ(exists.query->statements.size(), 1u);
    EXPECT_EQ(exists.query->statements[0]->terms[0][0].term.select->from[1].alias, "x");
    // w yields k = 1, which ids 1 and 2 have, and EXISTS holds because e's one row pairs with the
    // rows of t. ORDER BY is added to fix the order of the output.
    EXPECT_EQ(f.rowsOf("SELECT id FROM t WHERE k IN (WITH w AS (SELECT 1 AS k) SELECT k FROM w) "
                       "AND EXISTS (WITH e AS (SELECT 2) SELECT * FROM e, t AS x) ORDER BY id"),
              "1;2");
}

TEST(SQLQueryParserTest, NestedBodiesAreBoundedWhileParsed) {
    EngineFixture f;
    // Wraps from the inside out: a depth of 2 gives SELECT * FROM (SELECT * FROM (SELECT 1) AS d0)
    // AS d1. The outermost statement is not counted in the depth.
    const auto derived = [](size_t depth) {
        std::string sql = "SELECT 1";
        for (size_t i = 0; i < depth; ++i)
            sql = "SELECT * FROM (" + sql + ") AS d" + std::to_string(i);
        return sql;
    };
    // The limit itself is accepted and one level more is refused, which pins the boundary from
    // both sides.
    EXPECT_NO_THROW(parsedTree(f, derived(SQL::kMaxNestedStatements)));
    EXPECT_EQ(errorOf([&] { parsedTree(f, derived(SQL::kMaxNestedStatements + 1)); }),
              "SQL error: nested statements exceed " + std::to_string(SQL::kMaxNestedStatements) + " levels");
    EXPECT_EQ(f.engine->nestedDepth, 0u);
    std::string scalar = "1";
    // The inclusive comparison makes one subquery more than the limit, showing that subqueries in
    // expressions are counted against the same bound as derived tables.
    for (uint32_t i = 0; i <= SQL::kMaxNestedStatements; ++i)
        scalar = "(SELECT " + scalar + ")";
    EXPECT_EQ(errorOf([&] { parsedTree(f, "SELECT " + scalar); }),
              "SQL error: nested statements exceed " + std::to_string(SQL::kMaxNestedStatements) + " levels");
    EXPECT_EQ(f.engine->nestedDepth, 0u);
}

} // namespace
} // namespace vx::test
