// New expressions and the delete operators: allocation types with and without parentheses, the two
// readings of parenthesized groups, initializers, the refusals, and the lines and tokens of groups.
#include "kx/expr/ExpressionForms.h"

namespace vx::test {
namespace {

TEST(NewDelete, Allocations) {
    runExprRows({
        {"new int", "New(int none none {|})"},
        {"::new (buffer) Widget(1, 2)", "New(Widget [buffer] [1 2] {|global})"},
        // A global-scope type after the word: the word is no qualifier.
        {"new ::std::string(s)", "New(::std::string none [s] {|})"},
        {"new (Widget)", "New(Widget none none {|parenthesized})"},
        {"new (Widget){1}", "New(Widget none Initializer([1]) {|parenthesized})"},
        {"new (int)(3)", "New(int none [3] {|parenthesized})"},
        // A name after the group makes it placement, even one that reads as a type.
        {"new (a) Widget", "New(Widget [a] none {|})"},
        {"new (a, b) ::T", "New(::T [a b] none {|})"},
        {"new (p) T[3]{1}", "New(ArrayType(T 3) [p] Initializer([1]) {|})"},
        // Two groups: both readings, or only the one that holds.
        {"new (a)(b)", "NewOrPlacement(a New(a none [b] {|parenthesized}) New(b [a] none {|parenthesized}))"},
        {"new (a)(b){1}", "New(b [a] Initializer([1]) {|parenthesized})"},
        {"new (1)(int)", "New(int [1] none {|parenthesized})"},
        {"new (p) (int)", "New(int [p] none {|parenthesized})"},
        // Declarators and array bounds around the type.
        {"new Widget[n]", "New(ArrayType(Widget n) none none {|})"},
        {"new Widget*", "New(Type(Widget 0 \"*\") none none {|})"},
        {"new int* [n]", "New(ArrayType(Type(int 0 \"*\") n) none none {|})"},
        {"new A::B", "New(A::B none none {|})"},
        // A bound is a value: calls, casts and groups in it do not end it.
        {"new char[size_t(n) + 1]", "New(ArrayType(char Call(size_t(n)) + 1) none none {|})"},
        {"new unsigned char[size_t(w) * h * 4]",
         "New(ArrayType(Type(char 2 \"\") Call(size_t(w)) * h * 4) none none {|})"},
        {"new int[(n) - 1][f(m)]", "New(ArrayType(ArrayType(int Call(f(m))) Paren(n) - 1) none none {|})"},
        // Initializers: arguments, braced lists with a trailing comma, empty lists, designators.
        {"new Widget(1) + 1", "New(Widget none [1] {|}) + 1"},
        {"new Widget{1, 2,}", "New(Widget none Initializer([1 2]) {|})"},
        {"new Widget{}", "New(Widget none Initializer([]) {|})"},
        {"new Widget{.x = 1, .y = 2}", "New(Widget none Initializer([Designate(x 1) Designate(y 2)]) {|})"},
        // Literals, comments and digit separators inside a group do not end it.
        {"new (\")\") T", "New(T [\")\"] none {|})"},
        {"new (')') T", "New(T [Char(\")\")] none {|})"},
        {"new (int /* ) */)", "New(int none none {|parenthesized})"},
        {"new (f(1'000), x[1]) T", "New(T [Call(f(1000)) Idx(x 1)] none {|})"},
    });
}

TEST(NewDelete, DeleteOperators) {
    runExprRows({
        {"delete p", "Delete(p)"},
        {"delete [ ] p", "DeleteArray(p)"},
        {"::delete p", "Delete(p {|global})"},
        {"::delete[] ps[0]", "DeleteArray(Idx(ps 0) {|global})"},
        {"delete ::p", "Delete(::p)"},
        {"delete[ x", "error: 1: expected: ]"},
    });
}

TEST(NewDelete, Refusals) {
    runExprRows({
        {"new () Widget", "error: 1: expected placement arguments"},
        {"new (1)", "error: 1: expected an allocation type"},
        {"new (1)(2)", "error: 1: invalid parenthesized allocation"},
        {"new (int)(int)", "error: 1: invalid parenthesized allocation"},
        {"new (+)", "error: 1: expected an allocation type or placement arguments"},
        {"new (a", "error: 1: unterminated allocation parentheses"},
        {"new 1", "error: 1: expected an allocation type"},
        {"new Widget *p", "error: 1: an allocation type cannot declare a name"},
        {"new Widget &r", "error: 1: an allocation type cannot declare a name"},
        {"new Widget{.x = 1, 2}", "error: 1: cannot mix designated and positional initializers"},
        {"new Widget{1 2}", "error: 1: expected: ,"},
    });
}

TEST(NewDelete, InStatements) {
    runTrees({
        {"void f() { int* p = new int(3); delete p; }",
         "Block(Func(f() void {|} Block(VarSet(p Type(int 0 \"*\") New(int none [3] {|})) Delete(p))))"},
        // The search for a name after the group stops at the line's end: the group is the type.
        {"void f() {\n  p = new (T)\n  q\n}",
         "Block(Func(f() void {|} Block(p = New(T none none {|parenthesized}) q)))"},
    });
}

// Each level of nested groups is read twice; the nesting is limited, and the limit fails the
// outermost group.
TEST(NewDelete, NestedGroupsAreLimited) {
    const auto nested = [](int groups) {
        std::string text = "new ";
        for (int i = 0; i < groups; ++i)
            text += "(new ";
        text += "T";
        for (int i = 0; i < groups; ++i)
            text += ") T";
        return text;
    };
    const std::string deepest = exprTree(nested(8));
    EXPECT_EQ(deepest.rfind("New(T [New(T [New(", 0), 0u) << deepest;
    EXPECT_EQ(exprTree(nested(9)), "error: 1: allocation nesting limit exceeded (8)");
    EXPECT_EQ(exprTree("x +\n" + nested(40)), "error: 2: allocation nesting limit exceeded (8)");
}

TEST(NewDelete, LinesAndTokensOfGroups) {
    // The new node carries the line of its word; the group's nodes keep their real lines.
    EXPECT_EQ(stampAt("x +\n  new (a,\n b) T", {1}), "2/7");
    EXPECT_EQ(stampAt("x +\n  new (a,\n b) T", {1, 1, 0}), "2/7");
    EXPECT_EQ(stampAt("x +\n  new (a,\n b) T", {1, 1, 1}), "3/7");
    // The lines after the group count the group's line breaks.
    EXPECT_EQ(stampAt("new (a,\n b) T(c,\n d)", {2, 0}), "2/7");
    EXPECT_EQ(stampAt("new (a,\n b) T(c,\n d)", {2, 1}), "3/7");
    // The tokens of the reading that stands, moved to the group's place.
    EXPECT_TRUE(hasToken(exprTokens("new (x) T"), "6@5+1")) << exprTokens("new (x) T");
    EXPECT_TRUE(hasToken(exprTokens("new (1) T"), "9@5+1")) << exprTokens("new (1) T");
    EXPECT_TRUE(hasToken(exprTokens("::new T"), "1@0+2")) << exprTokens("::new T");
    EXPECT_TRUE(hasToken(exprTokens("::new T"), "8@2+3")) << exprTokens("::new T");
}

} // namespace
} // namespace vx::test
