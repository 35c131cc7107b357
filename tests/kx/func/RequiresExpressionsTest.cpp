// Requires expressions, read by the expression parser after the keyword: their parameters, each
// requirement kind, nesting, the lines their requirements carry and the refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"

namespace vx {
namespace {

// In the expected text a Requires node holds its parameter list, then a Block of its requirements
// in source order; without parentheses the list prints as []. Each kind but the simple one has a
// node of its own. CompoundRequirement takes the expression, a flag set between braces, then the
// constraint after "->" or null, so "{x} noexcept;" gives "x {|noexcept} null".
TEST(RequiresExpressions, RequirementKinds) {
    test::runTrees({
        // A simple requirement is the expression itself.
        {"concept K = requires { x; };", "Block(Concept(K null Requires([] Block(x))))"},
        {"concept K = requires { f(x); x.y; a == b; };",
         "Block(Concept(K null Requires([] Block(Call(f(x)) Dot(x y) a == b))))"},
        {"concept K = requires { typename T::type; };",
         "Block(Concept(K null Requires([] Block(TypeRequirement(T::type)))))"},
        {"concept K = requires { typename A<T>; };",
         "Block(Concept(K null Requires([] Block(TypeRequirement(Templated(A [T]))))))"},
        {"concept K = requires { requires C<T>; };",
         "Block(Concept(K null Requires([] Block(NestedRequirement(Templated(C [T]))))))"},
        // A nested requirement takes any expression.
        {"concept K = requires { requires sizeof(T) == 4; };",
         "Block(Concept(K null Requires([] Block(NestedRequirement(Sizeof(T) == 4)))))"},
        {"concept K = requires { { a + b }; };",
         "Block(Concept(K null Requires([] Block(CompoundRequirement(a + b {|} null)))))"},
        {"concept K = requires { {x} noexcept; };",
         "Block(Concept(K null Requires([] Block(CompoundRequirement(x {|noexcept} null)))))"},
        {"concept K = requires { { x } -> C; };",
         "Block(Concept(K null Requires([] Block(CompoundRequirement(x {|} C)))))"},
        {"concept K = requires { { a + b } noexcept -> std::same_as<int>; };",
         "Block(Concept(K null Requires([] Block(CompoundRequirement(a + b {|noexcept} "
         "Templated(std::same_as [int]))))))"},
        {"concept K = requires { { x } -> C auto; };",
         "Block(Concept(K null Requires([] Block(CompoundRequirement(x {|} ConstrainedType(C auto))))))"},
        // Several requirements in source order, across lines and comments.
        {"concept K = requires {\n  /* c */ a;\n  typename T;\n  { b } -> C; // d\n  requires D<T>;\n};",
         "Block(Concept(K null Requires([] Block(a TypeRequirement(T) CompoundRequirement(b {|} C) "
         "NestedRequirement(Templated(D [T]))))))"},
    });
}

// "()" and "(void)" both give the empty list that a missing parameter list gives, so the tree does
// not tell the three apart. A trailing "..." becomes an Ellipsis() element after the named
// parameters. Line breaks may stand between the keyword, the list and the brace.
TEST(RequiresExpressions, Parameters) {
    test::runTrees({
        {"concept K = requires (T a) { a; };", "Block(Concept(K null Requires([Var(a T)] Block(a))))"},
        {"concept K = requires (T a, U b) { a + b; { a.f() } -> C; };",
         "Block(Concept(K null Requires([Var(a T) Var(b U)] Block(a + b CompoundRequirement(Call(a f()) {|} "
         "C)))))"},
        {"concept K = requires () { x; };", "Block(Concept(K null Requires([] Block(x))))"},
        {"concept K = requires (void) { x; };", "Block(Concept(K null Requires([] Block(x))))"},
        {"concept K = requires (T a, ...) { a; };",
         "Block(Concept(K null Requires([Var(a T) Ellipsis()] Block(a))))"},
        {"concept K = requires\n  (T a)\n  { a; };", "Block(Concept(K null Requires([Var(a T)] Block(a))))"},
    });
}

// In "requires requires" the first keyword opens a nested requirement and the second starts the
// expression it holds, hence NestedRequirement(Requires(...)). Inner parameters stay on the inner
// node. The closing brace ends the operand only, so "&&" after it joins two Requires nodes.
TEST(RequiresExpressions, NestingAndOperands) {
    test::runTrees({
        {"concept K = requires { requires requires { x; }; };",
         "Block(Concept(K null Requires([] Block(NestedRequirement(Requires([] Block(x)))))))"},
        {"concept K = requires (T a) { requires requires (U b) { a + b; }; };",
         "Block(Concept(K null Requires([Var(a T)] Block(NestedRequirement(Requires([Var(b U)] "
         "Block(a + b)))))))"},
        {"concept K = requires { x; } && requires { y; };",
         "Block(Concept(K null Requires([] Block(x)) && Requires([] Block(y))))"},
        {"concept K = (requires { x; });", "Block(Concept(K null Paren(Requires([] Block(x)))))"},
        // Any expression may hold one, not only a constraint.
        {"bool b = requires { x; };", "Block(VarSet(b bool Requires([] Block(x))))"},
    });
}

TEST(RequiresExpressions, Refusals) {
    test::runErrors({
        {"concept K = requires { };", "1: a requires expression cannot be empty"},
        {"concept K = requires {\n  // nothing\n};", "3: a requires expression cannot be empty"},
        {"concept K = requires (T a) {};", "1: a requires expression cannot be empty"},
        {"concept K = requires {", "1: expected '}' after requirements"},
        {"concept K = requires { x;", "1: expected '}' after requirements"},
        {"concept K = requires { x;\n\n", "3: expected '}' after requirements"},
        {"concept K = requires { x; /* open", "1: unterminated block comment"},
        // Every requirement ends with its own ";", the compound one included.
        {"concept K = requires { x };", "1: expected: ;"},
        {"concept K = requires { {x} };", "1: expected: ;"},
        {"concept K = requires { {x} noexcept };", "1: expected: ;"},
        {"concept K = requires { requires C<T> };", "1: expected: ;"},
        {"concept K = requires { x;; };", "1: parse error"},
        {"concept K = requires { { x; };", "1: expected: }"},
        {"concept K = requires x;", "1: expected: {"},
        {"concept K = requires (T a) a;", "1: expected: {"},
        {"concept K = requires", "1: expected: {"},
    });
}

// Each requirement carries the line on which it begins; the Requires node the line of its keyword.
TEST(RequiresExpressions, Lines) {
    // By line: the keyword is on 2, "x" on 3, the compound requirement runs from 4 to 5, and the
    // last two requirements share 6.
    const char* source = "concept K =\n  requires {\n  x;\n  { y\n  };\n  typename T; requires C<T>;\n};";
    // Each number picks an argument on the way down from the root Block: 0 is the Concept, 2 its
    // Requires node after K and null, and 1 the Block after the parameter list.
    const std::vector<size_t> block{0, 2, 1};
    // The path is copied on each call, so the index of one requirement is not left behind for the
    // next.
    const auto at = [&](size_t i) {
        std::vector<size_t> path = block;
        path.push_back(i);
        return path;
    };
    // The path {0, 2} stops at the Requires node itself. The compound requirement must report 4,
    // where its brace opens, and not 5, where it closes.
    test::runStamps({
        {source, {0, 2}, 2, true},
        {source, at(0), 3, true},
        {source, at(1), 4, true},
        {source, at(2), 6, true},
        {source, at(3), 6, true},
    });
}

// Each level of nesting holds the expression parser's saved stack; the parser's limit ends it.
TEST(RequiresExpressions, NestingLimit) {
    // One level wraps the innermost expression once: nested(1) is "concept K = requires { requires
    // requires { x; }; };", which holds two requires expressions. So nested(n) holds n + 1 of
    // them.
    const auto nested = [](size_t levels) {
        std::string text = "concept K = ";
        for (size_t i = 0; i < levels; ++i)
            text += "requires { requires ";
        text += "requires { x; }";
        // Each closing step needs the ";" that ends the nested requirement before the "}" that
        // ends its body.
        for (size_t i = 0; i < levels; ++i)
            text += "; }";
        return text + ";";
    };
    // With a start position of 0, rfind can match only at the beginning, so 0 means that the tree
    // text starts with this prefix. The rest of the deep tree is not compared.
    EXPECT_EQ(
        test::parsedTree(nested(200)).rfind("Block(Concept(K null Requires([] Block(NestedRequirement(", 0),
        0u);
    // 200 levels parse and 300 do not, so the limit lies between them. The far deeper text must
    // end in the same message, which shows that the descent stops at the limit however much text
    // follows.
    EXPECT_EQ(test::parseError(nested(300)), "1: parser nesting limit exceeded");
    EXPECT_EQ(test::parseError(nested(100000)), "1: parser nesting limit exceeded");
}

} // namespace
} // namespace vx
