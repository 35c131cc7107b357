// The pipe forms and the container type shorthands.
#include "kx/KXParserTestAccess.h"
#include "kx/expr/ExpressionForms.h"

namespace vx::test {
namespace {

TEST(PipeForms, BlockAndStatement) {
    runExprRows({
        {"xs|{ n += __ }", "PipeFor(Var(__ Type(auto 0 \"&\")) xs Block(AddBy(n __)))"},
        {"f(xs)|{ }", "PipeFor(Var(__ Type(auto 0 \"&\")) Call(f(xs)) Block())"},
        {"xs|g(__ + 1)", "PipeFor(Var(__ Type(auto 0 \"&\")) xs Block(Call(g(__ + 1))))"},
        {"xs|g(__ + 1);", "PipeFor(Var(__ Type(auto 0 \"&\")) xs Block(Call(g(__ + 1))))"},
        // With a blank on either side "|" is the bitwise or.
        {"xs | g(__)", "BitOr(xs Call(g(__)))"},
        {"xs| g(__)", "BitOr(xs Call(g(__)))"},
        // Only at the top level of an expression.
        {"(xs|{ n += __ })", "error: 1: unexpected EOF"},
        {"f(xs|g(__))", "error: 1: unexpected EOF"},
        {"|{ }", "error: 1: parse error"},
        // "|" at the end of a line: the range alone; the block below is the caller's.
        {"xs|\n", "PipeFor(null xs)"},
        {"xs |\n", "error: 2: parse error"},
    });
}

TEST(PipeForms, InFunctionBodies) {
    runTrees({
        {"void f() { ys = xs|{ n += __ } }",
         "Block(Func(f() void {|} Block(PipeFor(Var(__ Type(auto 0 \"&\")) ys = xs Block(AddBy(n __))))))"},
        {"void f() {\n  xs|g(__ + 1)\n  h()\n}",
         "Block(Func(f() void {|} Block(PipeFor(Var(__ Type(auto 0 \"&\")) xs Block(Call(g(__ + 1)))) "
         "Call(h()))))"},
        {"void f() {\n  xs|\n    n += __\n  h()\n}", "Block(Func(f() void {|} Block(PipeFor(Var(__ Type(auto "
                                                     "0 \"&\")) xs Block(AddBy(n __))) Call(h()))))"},
    });
}

TEST(PipeForms, ElementVariableLine) {
    EXPECT_EQ(stampAt("xs +\n ys|{ }", {0}), "2/7");
    EXPECT_EQ(stampAt("\n\nxs|g(__)", {0}), "3/7");
    EXPECT_TRUE(hasToken(exprTokens("xs|g(__)"), "1@2+1")) << exprTokens("xs|g(__)");
}

// Gpu code declares the element of a pipe statement in the thread address space; a pipe block's
// element is the same as in host code.
TEST(PipeForms, GpuElementVariable) {
    for (const auto& [source, tree] : std::initializer_list<std::pair<const char*, const char*>>{
             {"xs|g(__ + 1)", "PipeFor(Var(__ Type(auto 0 \"&\") {|thread}) xs Block(Call(g(__ + 1))))"},
             {"xs|{ n += __ }", "PipeFor(Var(__ Type(auto 0 \"&\")) xs Block(AddBy(n __)))"},
         }) {
        Lexer lexer(source);
        lexer.p.lineComments = true;
        EXPECT_EQ(treeText(lexer.p.expr<true>(false, false, false, false, false, false, false)), tree)
            << source;
    }
}

TEST(TypeShorthands, Containers) {
    runExprRows({
        {"[int]", "Templated(CVector [int])"},
        {"a => [int]", "a => Templated(CVector [int])"},
    });
    runTrees({
        {"[int] xs;", "Block(Var(xs Templated(CVector [int])))"},
        {"{int} s;", "Block(Var(s Templated(CHashSet [int])))"},
        {"{cstr: [int]} m;", "Block(Var(m Templated(CHashMap [cstr Templated(CVector [int])])))"},
        {"using V = {cstr: {int}};",
         "Block(Using(V Templated(CHashMap [cstr Templated(CHashSet [int])]) {|}))"},
        {"void f() { {int: bool} m; }",
         "Block(Func(f() void {|} Block(Var(m Templated(CHashMap [int bool])))))"},
        {"{int: bool m;", "error: 1: expected: }"},
        {"[int xs;", "error: 1: expected: ]"},
    });
}

} // namespace
} // namespace vx::test
