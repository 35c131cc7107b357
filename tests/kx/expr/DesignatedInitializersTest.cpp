// Braced initializer lists and their designators: the nodes, the element check, the texts that are
// no designator, and the line a designator carries.
#include "kx/expr/ExpressionForms.h"

namespace vx::test {
namespace {

TEST(DesignatedInitializers, BracedLists) {
    runExprRows({
        {"{}", "Initializer([])"},
        {"{1, 2,}", "Initializer([1 2])"},
        {"T{1}", "TypeInit(T Initializer([1]))"},
        {"a = {1}", "a = Initializer([1])"},
        {"{.x = 1, .y = 2}", "Initializer([Designate(x 1) Designate(y 2)])"},
        {"{.a {1, 2}}", "Initializer([DesignateInit(a Initializer([1 2]))])"},
        {"T{.x = 1, .y {2},}", "TypeInit(T Initializer([Designate(x 1) DesignateInit(y Initializer([2]))]))"},
        {"{.x = {.y = 1}}", "Initializer([Designate(x Initializer([Designate(y 1)]))])"},
        // No designator: the ".name" operand, a number, and a designator not at an element's start.
        {"{.x == 1}", "Initializer([cX == 1])"},
        {"{.5}", "Initializer([0.5])"},
        {"{.x\n= 1}", "Initializer([cX = 1])"},
        {"{a .x = 1}", "Initializer([Dot(a x) = 1])"},
    });
}

TEST(DesignatedInitializers, Refusals) {
    runExprRows({
        {"{.x = 1, 2}", "error: 1: cannot mix designated and positional initializers"},
        {"{1, .x = 2}", "error: 1: cannot mix designated and positional initializers"},
        {"{.x = 1,\n .x = 2\n}", "error: 3: duplicate initializer designator"},
        {"{.x {1} + 2}", "error: 1: a direct member initializer requires a braced initializer list"},
        {"{.if = 1}", "error: 1: a C++ keyword cannot be used as a name: if"},
        {"{,}", "error: 1: parse error"},
        {"{a,,b}", "error: 1: parse error"},
        // A blank after the dot is no designator; the ".name" form then has no name.
        {"{. x = 1}", "error: 1: expected name"},
    });
}

TEST(DesignatedInitializers, InStatements) {
    runTrees({
        {"void f() { p = Point{.x = 1, .y = 2}; }",
         "Block(Func(f() void {|} Block(p = TypeInit(Point Initializer([Designate(x 1) Designate(y 2)])))))"},
        {"void f() { p = {.x = 1, 2}; }", "error: 1: cannot mix designated and positional initializers"},
    });
}

TEST(DesignatedInitializers, LinesAndTokens) {
    // A designator carries the line of its "."; the list nodes stay unstamped.
    EXPECT_EQ(stampAt("{\n.x = 1,\n.y = 2}", {0, 0}), "2/7");
    EXPECT_EQ(stampAt("{\n.x = 1,\n.y = 2}", {0, 1}), "3/7");
    EXPECT_EQ(stampAt("{\n.x = 1}", {}), "0/0");
    // The "." as an operator token, the name as a declared name.
    const std::string tokens = exprTokens("{.ab = 1}");
    EXPECT_TRUE(hasToken(tokens, "1@1+1")) << tokens;
    EXPECT_TRUE(hasToken(tokens, "10@2+2")) << tokens;
}

} // namespace
} // namespace vx::test
