// Dispatch statements through the public parse, in host function bodies: the lowering to a Switch
// over cDispatch_, named labels as cHash calls, the Break() after each case body with statements,
// both body forms and the failures of the statement.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::test {
namespace {

TEST(DispatchStatements, BracedBodies) {
    runBodies({
        {" dispatch (v) { } ", "Switch(Call(cDispatch_(v)) [] none)"},
        {" dispatch ( v ) { case `Add: f(); case `Sub: g(); } ",
         "Switch(Call(cDispatch_(v)) [[Call(cHash(\"Add\")) Block(Call(f()) Break())] "
         "[Call(cHash(\"Sub\")) Block(Call(g()) Break())]] none)"},
        // A label without the backquote is the expression itself, a name included.
        {" dispatch (k) { case 3: f(); case n: g(); } ",
         "Switch(Call(cDispatch_(k)) [[3 Block(Call(f()) Break())] [n Block(Call(g()) Break())]] none)"},
        // The colon is optional; a body that already breaks still gets its Break().
        {" dispatch (k) { case `A f(); case `B: break; } ",
         "Switch(Call(cDispatch_(k)) [[Call(cHash(\"A\")) Block(Call(f()) Break())] "
         "[Call(cHash(\"B\")) Block(Break() Break())]] none)"},
        // The default body gets no Break(); a case after it is still collected.
        {" dispatch (k) { case 1: f(); default: g(); case 2: h(); } ",
         "Switch(Call(cDispatch_(k)) [[1 Block(Call(f()) Break())] [2 Block(Call(h()) Break())]] "
         "Block(Call(g())))"},
        // Bodies on the following lines are runs of the switch body up to the next label.
        {" dispatch (k) { case 1:\n  f();\n  g();\ncase 2:\n  h();\n} ",
         "Switch(Call(cDispatch_(k)) [[1 Block(Call(f()) Call(g()) Break())] [2 Block(Call(h()) Break())]] "
         "none)"},
        // A statement reached through a one-statement body reads its own dispatch.
        {" guard (m) dispatch (k) { case 1: f(); } ",
         "Guard(m Block(Switch(Call(cDispatch_(k)) [[1 Block(Call(f()) Break())]] none)))"},
        // An empty body: two labels on lines of their own.
        {" dispatch (k) { case `A:\ncase `B:\n  f();\n} ",
         "Switch(Call(cDispatch_(k)) [[Call(cHash(\"A\")) Block()] [Call(cHash(\"B\")) Block(Call(f()) "
         "Break())]] "
         "none)"},
    });
}

TEST(DispatchStatements, IndentedBodies) {
    runTrees({
        {"void g() {\ndispatch v\n  case `Add:\n  case `Sub:\n    g()\n  default:\n    h()\n}",
         inBody("Switch(Call(cDispatch_(v)) [[Call(cHash(\"Add\")) Block()] [Call(cHash(\"Sub\")) "
                "Block(Call(g()) Break())]] Block(Call(h())))")
             .c_str()},
        {"void g()\n  dispatch m\n    case `a\n      r()\n    case `b\n    case `c: s()\n    default:\n      "
         "t()\n"
         "  u()\n",
         inBody(
             "Switch(Call(cDispatch_(m)) [[Call(cHash(\"a\")) Block(Call(r()) Break())] [Call(cHash(\"b\")) "
             "Block()] [Call(cHash(\"c\")) Block(Call(s()) Break())]] Block(Call(t()))) Call(u())")
             .c_str()},
        // A line at the label indentation that begins with no label ends the statement.
        {"void g()\n  dispatch m\n    case 1: f()\n    x()\n",
         inBody("Switch(Call(cDispatch_(m)) [[1 Block(Call(f()) Break())]] none) Call(x())").c_str()},
        // A deeper line after a one-line body ends it too and is the caller's.
        {"void g()\n  dispatch m\n    case 1: f()\n      x()\n",
         inBody("Switch(Call(cDispatch_(m)) [[1 Block(Call(f()) Break())]] none) Call(x())").c_str()},
        // A braced case body: the next label's line still belongs to the statement.
        {"void g()\n  dispatch m\n    case 1:{ f(); }\n    case 2: { g(); } // two\n    default: h()\n",
         inBody("Switch(Call(cDispatch_(m)) [[1 Block(Call(f()) Break())] [2 Block(StmtBlock(Call(g())) "
                "Break())]] "
                "Block(Call(h())))")
             .c_str()},
        // An indented `{` on the next line is no brace of the statement.
        {"void g()\n  dispatch (v)\n  {\n  }\n",
         inBody("Switch(Call(cDispatch_(v)) [] none) StmtBlock()").c_str()},
    });
}

TEST(DispatchStatements, Failures) {
    runErrors({
        {"void g() { dispatch (v) { case `1: f(); } }", "1: invalid dispatch case"},
        {"void g() { dispatch (v) { case `a.b: f(); } }", "1: invalid dispatch case"},
        {"void g() { dispatch (v) { case `A: f(); default: g(); default: h(); } }",
         "1: duplicate default case"},
        // One statement on a label's line; a second one is no label.
        {"void g() { dispatch (v) { case `A: f(); g(); } }", "1: invalid case specifier"},
        {"void g() { dispatch (v) { case `A: f();", "1: invalid case specifier"},
        {"void g() { dispatch (v) { case `A: } }", "1: expected one statement"},
        {"void g() { dispatch (v }", "1: expected: )"},
        {"dispatch (v) { }", "1: construct not allowed outside of function"},
        // The labels of a dispatch are not switch labels for the statements of its bodies.
        {"void g() { dispatch (v) { case `A: case `B: f(); } }", "1: construct not allowed in this scope"},
        // A body is never read as braced without its brace, and the brace stands on the head's line.
        {"void g() { dispatch x // c\n}", "2: expected '{' or an indented body"},
        {"void g() { dispatch (v)\n{\n} }", "2: expected '{' or an indented body"},
    });
    // Inside a switch statement the second label is a switch label of the body's statement.
    EXPECT_EQ(
        parsedTree("void g() { switch (x) { case 1: dispatch (v) { case 1: case 2: f(); } } }"),
        inBody("Switch(x Block(Case(1) Switch(Call(cDispatch_(v)) [[1 Block(Case(2 Call(f())) Break())]] "
               "none)))"));
}

TEST(DispatchStatements, LineStamps) {
    runStamps({
        // The selector call carries the line after its head; the Switch the line of its keyword.
        {"void g() {\n  dispatch (v) {\n  case 1: f();\n  }\n}", {0, 3, 0}, 2, true},
        {"void g() {\n  dispatch (v) {\n  case 1: f();\n  }\n}", {0, 3, 0, 0}, 2, true},
    });
}

} // namespace
} // namespace vx::test
