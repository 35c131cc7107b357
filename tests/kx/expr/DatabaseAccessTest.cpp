// The database forms: keyed lookups, traversals with their bodies, field lists, the refusals, and
// the tokens and lines they record.
#include "kx/expr/ExpressionForms.h"

namespace vx::test {
namespace {

TEST(DatabaseAccess, Lookups) {
    runExprRows({
        {"rows:get(row; ById(7))", "DBGet(rows row ById(7) [])"},
        {"rows:get(row; ById(7); name, age)", "DBGet(rows row ById(7) [Name Age])"},
        {"rows:get(row; ById(7); name age)", "DBGet(rows row ById(7) [Name Age])"},
        {"db.rows:get( row ; ByRange(1, 2) ; name )", "DBGet(Dot(db rows) row ByRange(1 2) [Name])"},
        // Not the database form: a blank before the parenthesis, or another word.
        {"rows:get (x)", "Call(rows get(x))"},
        {"rows:fetch(x)", "Call(rows fetch(x))"},
    });
}

TEST(DatabaseAccess, Traversals) {
    runExprRows({
        {"rows:forward(name) { }", "DBTraverse(traverseForward rows null [Name] Block(Ret(true)))"},
        {"rows:forward() { }", "DBTraverse(traverseForward rows null [] Block(Ret(true)))"},
        {"rows:backward(ByAge; name) { }",
         "DBTraverse(traverseBackward rows ByAge() [Name] Block(Ret(true)))"},
        {"rows:query(ByAge(20, 30)) { }", "DBTraverse(query rows ByAge(20 30) [] Block(Ret(true)))"},
        {"rows:query(ByAge(20); name, age) { a(); b() }",
         "DBTraverse(query rows ByAge(20) [Name Age] Block(Call(a()) Call(b()) Ret(true)))"},
    });
    runTrees({
        {"void f() { rows:forward(name) { n += name } }",
         "Block(Func(f() void {|} Block(DBTraverse(traverseForward rows null [Name] Block(AddBy(n name) "
         "Ret(true))))))"},
    });
}

TEST(DatabaseAccess, Refusals) {
    runExprRows({
        {"rows:get(; ById(7))", "error: 1: expected database row variable"},
        {"rows:get(row; ById())", "error: 1: expected index get specifier with a value"},
        {"rows:get(row; ById)", "error: 1: expected index get specifier with a value"},
        {"rows:get(row, ById(7))", "error: 1: expected: ;"},
        {"rows:get(row; ById(7) name)", "error: 1: expected: ;"},
        {"rows:forward(ByAge + 1) { }", "error: 1: expected index traversal specifier"},
        {"rows:query(ByAge; name) { }", "error: 1: query requires an index and value or range"},
        {"rows:query() { }", "error: 1: query requires an index and value or range"},
        {"rows:query(name) { }", "error: 1: query requires an index and value or range"},
        {"rows:forward(1) { }", "error: 1: expected database field name or ')'"},
        {"rows:forward(name,) { }", "error: 1: expected database field name"},
    });
}

TEST(DatabaseAccess, TokensAndLines) {
    const std::string tokens = exprTokens("t:get(r; I(1); name)");
    EXPECT_TRUE(hasToken(tokens, "1@1+1")) << tokens;  // ":"
    EXPECT_TRUE(hasToken(tokens, "11@2+3")) << tokens; // "get"
    EXPECT_TRUE(hasToken(tokens, "10@6+1")) << tokens; // the row variable
    EXPECT_TRUE(hasToken(tokens, "0@15+4")) << tokens; // a field
    // The node carries the line of the colon, the closing Ret the line after the body.
    EXPECT_EQ(stampAt("x +\nrows:get(row;\n ById(7))", {1}), "2/7");
    EXPECT_EQ(stampAt("rows:forward() {\n  a()\n}", {4, 1}), "3/7");
}

} // namespace
} // namespace vx::test
