// Switch statements through the public parse, in host function bodies: heads, the braced and the
// indented body, the flat list of labels and statements, and the failures of the statement.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::test {
namespace {

TEST(SwitchStatements, Heads) {
    runBodies({
        {" switch (x) { } ", "Switch(x Block())"},
        {" switch ( x ) { case 1: } ", "Switch(x Block(Case(1)))"},
        {" switch (x = f(); x) { case 1: { a(); } } ",
         "SwitchInit(x = Call(f()) x Block(Case(1) StmtBlock(Call(a()))))"},
        {" switch (; x) { default: f(); } ", "SwitchInit(Pass() x Block(Default() Call(f())))"},
        // The brace may open a later line, at any indentation; the newlines before it are counted.
        {" switch (x)\n{ case 1: f(); }\n", "Switch(x Block(Case(1) Call(f())))"},
        {" switch (x)\n    {\n  case 1: f();\n    }\n", "Switch(x Block(Case(1) Call(f())))"},
        // A statement reached through a one-statement body reads its own switch.
        {" guard (m) switch (x) { case 1: f(); } ", "Guard(m Block(Switch(x Block(Case(1) Call(f())))))"},
    });
}

// The labels mark places in one flat list; a case body that opens with `{` stays one StmtBlock.
TEST(SwitchStatements, BracedBodies) {
    runBodies({
        {" switch (x) { case 1: {a();} b(); } ", "Switch(x Block(Case(1) StmtBlock(Call(a())) Call(b())))"},
        {" switch (k) { case 1: a(); b(); case 2: default: c(); } ",
         "Switch(k Block(Case(1) Call(a()) Call(b()) Case(2) Default() Call(c())))"},
        {" switch (x) { case 1: a(); case 2: b(); break; default: c(); } ",
         "Switch(x Block(Case(1) Call(a()) Case(2) Call(b()) Break() Default() Call(c())))"},
        // Statements before the first label stay before it.
        {" switch (x) { f(); case 1: g(); } ", "Switch(x Block(Call(f()) Case(1) Call(g())))"},
        // The switch's own label reader takes a label without its colon.
        {" switch (x) { case 1 f(); default g(); } ",
         "Switch(x Block(Case(1) Call(f()) Default() Call(g())))"},
        {" switch (x) { case 1: case 2: f(); } ", "Switch(x Block(Case(1) Case(2) Call(f())))"},
        // A label inside a case body's braces belongs to the same switch statement.
        {" switch (x) { case 1: { default: f(); } default: g(); } ",
         "Switch(x Block(Case(1) StmtBlock(Default() Call(f())) Default() Call(g())))"},
        // Each switch has its own default.
        {" switch (x) { case 1: switch (y) { default: f(); } default: g(); } ",
         "Switch(x Block(Case(1) Switch(y Block(Default() Call(f()))) Default() Call(g())))"},
        // Comments the switch skips itself leave no node; those a run reads are its nodes.
        {" switch (x) { /* a */ case 1: /* b */ f(); } ",
         "Switch(x Block(Case(1) Comment(\" b \") Call(f())))"},
        {" switch (x) { case casex: f(); } ", "Switch(x Block(Case(casex) Call(f())))"},
    });
}

// The head ends its line and the labels stand on the indented lines below it.
TEST(SwitchStatements, IndentedBodies) {
    runTrees({
        // A statement's indented body inside a braced switch ends at its dedent, so the else is found.
        {"void g() {\n  switch (k) {\n  case 1:\n    if (a)\n      x;\n    else if (b)\n      y;\n    else\n "
         "     z;\n  }\n}\n",
         "Block(Func(g() void {|} Block(Switch(k Block(Case(1) If(a Block(x) If(b Block(y) Block(z))))))))"},
        {"void g() {\nswitch k\n  case 1\n    a()\n  default:\n    b()\n}",
         inBody("Switch(k Block(Case(1) Call(a()) Default() Call(b())))").c_str()},
        // The switch ends at the first line that begins with no label; that line is the caller's.
        {"void g()\n  switch k\n    case 1\n      a()\n    f()\n  h()\n",
         inBody("Switch(k Block(Case(1) Call(a()))) Call(f()) Call(h())").c_str()},
        {"void g()\n  switch k\n    casex()\n  h()\n",
         inBody("Switch(k Block()) Call(casex()) Call(h())").c_str()},
        // The rest of a label's line is one short statement: a second label takes the statement.
        {"void g()\n  switch k\n    case 1: case 2: f()\n  h()\n",
         inBody("Switch(k Block(Case(1) Case(2 Call(f())))) Call(h())").c_str()},
        {"void g()\n  switch k\n    case 1: f(); g()\n  h()\n",
         inBody("Switch(k Block(Case(1) Call(f()))) Call(g()) Call(h())").c_str()},
        // A comment after the head is passed and the next line measured.
        {"void g()\n  switch k // keys\n    case 1: f()\n",
         inBody("Switch(k Block(Case(1) Call(f())))").c_str()},
        // A braced case body in an indented switch: the next label's line still belongs to the switch.
        {"void g()\n  switch k\n    case 1: { a(); b(); }\n    default: c()\n",
         inBody("Switch(k Block(Case(1) StmtBlock(Call(a()) Call(b())) Default() Call(c())))").c_str()},
        {"void g()\n  switch k\n    case 1: {\n      a();\n    } // one\n    case 2: c()\n  h()\n",
         inBody("Switch(k Block(Case(1) StmtBlock(Call(a())) Case(2) Call(c()))) Call(h())").c_str()},
        // Nested indented switches: a label after the inner switch's last body is the inner one's.
        {"void g()\n  switch a\n    case 1\n      switch b\n        case 2: f()\n    case 3: g()\n",
         inBody("Switch(a Block(Case(1) Switch(b Block(Case(2) Call(f()) Case(3) Call(g())))))").c_str()},
    });
}

TEST(SwitchStatements, Failures) {
    runErrors({
        {"void g() { switch (x) { case 1: default: f(); default: g(); } }", "1: duplicate default case"},
        {"void g()\n  switch k\n    default: f()\n    case 1: g()\n    default\n",
         "5: duplicate default case"},
        {"void g() { switch (a; b; c) { } }", "1: expected: )"},
        {"void g() { switch (x { } }", "1: expected: )"},
        {"void g() { switch (x) { case 1: f();", "1: expected closing brace"},
        {"void g() { switch (x) {\n  case 1: f();\n\n", "4: expected closing brace"},
        // A body is never read as braced without its brace.
        {"void g() { switch x // c\n}", "2: expected '{' or an indented body"},
        {"void g() { switch (x) f(); }", "1: expected '{' or an indented body"},
        {"void g() { switch x\nf();\n}", "2: expected '{' or an indented body"},
        {"void g() { switch x\n\tcase 1: f();\n}", "2: expected '{' or an indented body"},
        // A case body that reads nothing (an end line) would repeat the same iteration.
        {"void g() { switch (x) {\nend x\n} }", "2: expected closing brace"},
        {"void g() { switch (x) }", "1: expected '{' or an indented body"},
        {"void g() { switch (x) { case 1: } case 2: }", "1: construct not allowed in this scope"},
        // Only the statement scopes read switch statements.
        {"switch (x) { }", "1: construct not allowed outside of function"},
    });
}

// The condition and the labels carry their lines; the Switch node carries the line of its keyword.
TEST(SwitchStatements, LineStamps) {
    runStamps({
        {"void g() {\n  switch (x)\n  {\n  case 1:\n    f();\n  }\n}", {0, 3, 0}, 2, true},
        {"void g() {\n  switch (x)\n  {\n  case 1:\n    f();\n  }\n}", {0, 3, 0, 0}, 2, true},
        {"void g() {\n  switch (x)\n  {\n  case 1:\n    f();\n  }\n}", {0, 3, 0, 1, 0}, 4, true},
        {"void g() {\n  switch k\n    case 1\n    default\n}", {0, 3, 0, 1, 1}, 4, true},
    });
}

// The label words are keyword tokens.
TEST(SwitchStatements, LabelTokens) {
    KXParser parser;
    const std::string source = "void g() { switch (x) { case 1: default: } }";
    parser.parse(cstr(source));
    const std::string tokens = tokensOf(parser.tokens());
    EXPECT_NE(tokens.find("8@" + std::to_string(source.find("case")) + "+4"), std::string::npos) << tokens;
    EXPECT_NE(tokens.find("8@" + std::to_string(source.find("default")) + "+7"), std::string::npos) << tokens;
}

} // namespace
} // namespace vx::test
