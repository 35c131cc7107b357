// While and do loops in host function bodies through the public parse: every body form, the
// condition with and without parentheses, the terminators of do, and the errors.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::test {
namespace {

TEST(WhileStatements, BodyForms) {
    runFunctions({
        {"void g() { while (x) f(); }", "While(x Block(Call(f())))"},
        {"void g() { while ( x ) f(); }", "While(x Block(Call(f())))"},
        {"void g() { while (x) { a(); b(); } }", "While(x Block(Call(a()) Call(b())))"},
        {"void g() { while (x) {\n a();\n} }", "While(x Block(Call(a())))"},
        {"void g() {\n    while (x)\n    {\n        a();\n    }\n}", "While(x Block(Call(a())))"},
        {"void g() {\n    while (x)\n        {\n            a();\n        }\n        b();\n}",
         "While(x Block(StmtBlock(Call(a())) Call(b())))"},
        {"void g() {\n  while x > 0\n    a()\n    b()\n  c()\n}",
         "While(x > 0 Block(Call(a()) Call(b()))) Call(c())"},
        {"void g()\n    while x\n        f()\n    g()\n", "While(x Block(Call(f()))) Call(g())"},
        {"void g() { while (a) while (b) f(); }", "While(a Block(While(b Block(Call(f())))))"},
        {"void g() { while (x) a: f(); }", "While(x Block(Label(a Call(f()))))"},
    });
}

TEST(WhileStatements, BodilessAndEmptyForms) {
    runFunctions({
        // `;` after a parenthesised condition: no body; without parentheses it is the empty statement.
        {"void g() { while (x); }", "While(x)"},
        {"void g() { while (x) ; }", "While(x)"},
        {"void g() { while x; }", "While(x Block(Pass()))"},
        // White space and comments may stand before the condition and its `)`.
        {"void g() { while\n (x\n ) f(); }", "While(x Block(Call(f())))"},
        {"void g() { while /* c */ (x /* d */) f(); }", "While(x Block(Call(f())))"},
    });
}

TEST(DoStatements, BodyForms) {
    runFunctions({
        {"void g() { do { a(); } while (x); }", "Do(x Block(Call(a())))"},
        {"void g() { do {} while (x); }", "Do(x Block())"},
        {"void g() { do { a(); } while x; }", "Do(x Block(Call(a())))"},
        {"void g() {\n    do\n    {\n        a();\n    }\n    while (x);\n}", "Do(x Block(Call(a())))"},
        {"void g() { do {\n a();\n}\nwhile ( x );\n}", "Do(x Block(Call(a())))"},
        // An indented body ends at the dedent; the `while` line completes the loop.
        {"void g()\n    do\n        f()\n        g()\n    while x\n    h()\n",
         "Do(x Block(Call(f()) Call(g()))) Call(h())"},
        {"void g() { if (a) do { f(); } while (b); h(); }",
         "If(a Block(Do(b Block(StmtBlock(Call(f())))))) Call(h())"},
    });
}

TEST(DoStatements, Terminators) {
    runFunctions({
        // A `}` closing the braces ends a do loop; without parentheses only where no indentation is known.
        {"void g() { do { } while (x) }", "Do(x Block())"},
        {"void g() { do { } while x }", "Do(x Block())"},
        {"void g() { do { } while (x)\n}", "Do(x Block())"},
    });
    runErrors({
        {"void g()\n    do { } while x }\n", "2: expected terminator"},
        {"void g() { do { } while (x)", "1: expected terminator"},
        {"void g() { do { } while (x) f(); }", "1: expected terminator"},
    });
}

TEST(LoopStatements, Errors) {
    runErrors({
        {"void g() { do { } until (x); }", "1: expected WHILE"},
        {"void g() { do { } whilex (x); }", "1: expected WHILE"},
        {"void g() { do { } while_ (x); }", "1: expected WHILE"},
        {"void g() { do { }\n// c\nwhile (x); }", "2: expected WHILE"},
        {"void g() { do { } }", "1: expected WHILE"},
        {"void g() { do a(); while (x); }", "1: expected: {"},
        {"void g() { do {\n} while (a\n);\n}", "2: expected: )"},
        {"void g() { while (x; y) f(); }", "1: expected: )"},
        {"void g() { while (x)", "1: expected one statement"},
        {"void g() { while (", "1: expected one statement"},
        {"void g() { static while (x) f(); }", "1: flags not allowed here"},
        {"void g() { inline do { } while (x); }", "1: flags not allowed here"},
        {"while (x) f();", "1: construct not allowed outside of function"},
        {"do { } while (x);", "1: construct not allowed outside of function"},
        {"namespace n { while (x) f(); }", "1: construct not allowed outside of function"},
    });
}

TEST(LoopStatements, ConditionLines) {
    runStamps({
        // While and do stamp the condition before their `)`; the statement carries its keyword's line.
        {"void g() {\n while (a\n) f();\n}", {0, 3, 0, 0}, 2, true},
        {"void g() {\n while (a\n) f();\n}", {0, 3, 0}, 2, true},
        {"void g() {\n while a +\n b\n  f()\n}", {0, 3, 0, 0}, 3, true},
        {"void g() {\n do {\n } while (a +\n b);\n}", {0, 3, 0, 0}, 4, true},
        {"void g() {\n do {\n } while (a +\n b);\n}", {0, 3, 0}, 2, true},
    });
}

} // namespace
} // namespace vx::test
