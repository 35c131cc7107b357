// The for statement through the public parse, in host function bodies: the classic loop, the span
// loops, the range loops and the key-value loop, their body forms, stamps and errors.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::test {
namespace {

TEST(ForStatements, ClassicLoops) {
    runBodies({
        {" for (;;) f(); ", "For(Pass() Pass() Pass() Block(Call(f())))"},
        {" for (i = 0; i < n; ++i) x += i; ", "For(i = 0 i < n Inc(i) Block(AddBy(x i)))"},
        {" for (i = 0; i < n; ) f(); ", "For(i = 0 i < n Pass() Block(Call(f())))"},
        {" for ( ; ; ) { f(); g(); } ", "For(Pass() Pass() Pass() Block(Call(f()) Call(g())))"},
        {" for (;;) ; ", "For(Pass() Pass() Pass() Block(Pass()))"},
        // A loop in a one-statement body is read by the nested-block instance.
        {" for (;;) for (;;) f(); ",
         "For(Pass() Pass() Pass() Block(For(Pass() Pass() Pass() Block(Call(f())))))"},
    });
}

TEST(ForStatements, BodyForms) {
    runTrees({
        {"void g()\n  for (;;)\n    f()\n    h()\n  k()\n",
         "Block(Func(g() void {|} Block(For(Pass() Pass() Pass() Block(Call(f()) Call(h()))) Call(k()))))"},
        {"void g() {\n  for (;;)\n  {\n    f();\n  }\n}",
         "Block(Func(g() void {|} Block(For(Pass() Pass() Pass() Block(Call(f()))))))"},
        // A deeper brace on the next line opens an indented body.
        {"void g() {\n  for (;;)\n    {\n      f();\n    }\n    h();\n}",
         "Block(Func(g() void {|} Block(For(Pass() Pass() Pass() Block(StmtBlock(Call(f())) Call(h()))))))"},
    });
}

TEST(ForStatements, SpanLoops) {
    runBodies({
        {" for (n) f(); ", "SpanFor(Var(__ size_t) n Block(Call(f())))"},
        {" for n f(); ", "SpanFor(Var(__ size_t) n Block(Call(f())))"},
        {" for (a, b) f(); ", "SpanFor(Var(__ size_t) Comma(a b) Block(Call(f())))"},
        {" for (i : n) f(); ", "SpanFor(Var(i size_t) n Block(Call(f())))"},
        {" for (i : 2, n) g(); ", "SpanFor(Var(i size_t) 2 n Block(Call(g())))"},
        {" for (i : a.size()) f(); ", "SpanFor(Var(i size_t) Call(a size()) Block(Call(f())))"},
        // A lone name before the colon is always the span variable, never a range declaration.
        {" for (x : v) f(); ", "SpanFor(Var(x size_t) v Block(Call(f())))"},
        {" for (;;) for (i : n) f(); ",
         "For(Pass() Pass() Pass() Block(SpanFor(Var(i size_t) n Block(Call(f())))))"},
    });
    runTrees({
        {"void g()\n  for n\n    f()\n  h()\n",
         "Block(Func(g() void {|} Block(SpanFor(Var(__ size_t) n Block(Call(f()))) Call(h()))))"},
        {"void g() {\n  for n\n  {\n    f();\n  }\n}",
         "Block(Func(g() void {|} Block(SpanFor(Var(__ size_t) n Block(Call(f()))))))"},
    });
}

TEST(ForStatements, RangeLoops) {
    runBodies({
        {" for (int x : xs) f(); ", "RangeFor(Var(x int) xs Block(Call(f())))"},
        {" for (const auto& x : xs) f(); ", "RangeFor(Var(x Type(auto 1 \"&\")) xs Block(Call(f())))"},
        {" for (std::string s : names()) { } ", "RangeFor(Var(s std::string) Call(names()) Block())"},
        {" for (auto& [k, v] : m) f(); ",
         "RangeFor(Binding([k v] Type(auto 0 \"&\") {|}) m Block(Call(f())))"},
        {" for ([[maybe_unused]] int x : xs) { } ",
         "RangeFor(Var(x int {|Attributes([Attribute(maybe_unused none)])}) xs Block())"},
        {" for (int x /* : */ : a ? b : c) { } ", "RangeFor(Var(x int) Select(a b c) Block())"},
        {" for (int x : {1, 2}) { } ", "RangeFor(Var(x int) Initializer([1 2]) Block())"},
        // With an init statement: four arguments unless both clauses are plain variables.
        {" for (; int d : r) f(); ", "RangeFor(Pass() Var(d int) r Block(Call(f())))"},
        {" for (x; V v : m) { } ", "RangeFor(x Var(v V) m Block())"},
        {" for (int x : xs) for (int y : x) f(); ",
         "RangeFor(Var(x int) xs Block(RangeFor(Var(y int) x Block(Call(f())))))"},
    });
}

TEST(ForStatements, KeyValueLoops) {
    const std::string iterator = "Var(itr__ Type(auto 0 \"&\"))";
    const std::string bindings = "VarSet(k K Dot(itr__ first)) VarSet(v V Dot(itr__ second))";
    // The two bindings are the body's first statements, before the body's own.
    EXPECT_EQ(body(" for (K k; V v : m) { f(); g(); } "),
              inBody("RangeFor(" + iterator + " m Block(" + bindings + " Call(f()) Call(g())))"));
    EXPECT_EQ(body(" for (K k; V v : m) { } "),
              inBody("RangeFor(" + iterator + " m Block(" + bindings + "))"));
    EXPECT_EQ(body(" for (K k; V v : m) ; "),
              inBody("RangeFor(" + iterator + " m Block(" + bindings + " Pass()))"));
    EXPECT_EQ(body(" for (const K& k; std::string v : m) f(); "),
              inBody("RangeFor(" + iterator +
                     " m Block(VarSet(k Type(K 1 \"&\") Dot(itr__ first)) VarSet(v std::string Dot(itr__ "
                     "second)) Call(f())))"));
    EXPECT_EQ(parsedTree("void g()\n  for (K k; V v : m)\n    f()\n    h()\n"),
              "Block(Func(g() void {|} Block(RangeFor(" + iterator + " m Block(" + bindings +
                  " Call(f()) Call(h()))))))");
}

TEST(ForStatements, Stamps) {
    runStamps({
        // Only the increment's Pass of an empty head is stamped, with the line of the `)`.
        {"void g() {\n  for (;\n  ;\n  )\n  f();\n}", {0, 3, 0, 0}, 0, false},
        {"void g() {\n  for (;\n  ;\n  )\n  f();\n}", {0, 3, 0, 1}, 0, false},
        {"void g() {\n  for (;\n  ;\n  )\n  f();\n}", {0, 3, 0, 2}, 4, true},
        {"void g() {\n  for (;\n  ;\n  )\n  f();\n}", {0, 3, 0}, 2, true},
        // The span variable carries the head's line, the bound its own.
        {"void g() {\n  for (i :\n  n) f();\n}", {0, 3, 0, 0, 0}, 2, true},
        {"void g() {\n  for (i :\n  n) f();\n}", {0, 3, 0, 1}, 3, true},
        {"void g() {\n  for (i : 0,\n  n) f();\n}", {0, 3, 0, 0, 0}, 2, true},
        {"void g() {\n  for (i : 0,\n  n) f();\n}", {0, 3, 0, 2}, 3, true},
        {"void g() {\n  for\n  n f();\n}", {0, 3, 0, 1}, 3, true},
        {"void g() {\n  for (int x :\n  xs) f();\n}", {0, 3, 0, 1}, 3, true},
        // The key-value loop's iterator name carries the head's line.
        {"void g() {\n  for (K k;\n  V v : m) f();\n}", {0, 3, 0, 0, 0}, 2, true},
    });
}

TEST(ForStatements, Errors) {
    runErrors({
        {"void g() { for (a; b) f(); }", "1: expected: ;"},
        {"void g() {\n  for (a;\n  b)\n  f(); }", "3: expected: ;"},
        {"void g() { for (1 2) f(); }", "1: expected: ;"},
        {"void g() { for (a; b; c", "1: expected: )"},
        {"void g() { for (int x : xs }", "1: expected: )"},
        {"void g() { for (i : 2, n }", "1: expected: )"},
        {"void g() { for (i : 2 }", "1: expected: )"},
        {"void g() { for ( }", "1: expected one statement"},
        {"for (;;) f();", "1: construct not allowed outside of function"},
        {"namespace n { for (i : n) f(); }", "1: construct not allowed outside of function"},
        // The look for a range colon meets a literal that never ends: the loop's own reading reports it.
        {"void g() {\n  for (f(\"abc : x) g(); }", "2: unterminated quoted literal"},
        {"void g() { for (c['a : x", "1: unterminated quoted literal"},
    });
    // Each loop in a one-statement body nests a scope loop: the nesting limit bounds the chain.
    std::string chain;
    for (int i = 0; i < 300; ++i)
        chain += "for (;;) ";
    EXPECT_EQ(parseError("void g() { " + chain + "f(); }"), "1: scope nesting limit exceeded");
}

} // namespace
} // namespace vx::test
