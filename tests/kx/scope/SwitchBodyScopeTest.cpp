// The host switch-body scope through the public parse: the runs between the labels of a switch,
// their ends, the line mode of indented runs, the labels inside a run's own braces, attributed
// statements, and the bodies of the statements inside a run.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::test {
namespace {

// The tree of a switch on x in `void g() { ... }` whose body Block holds `items`.
std::string switchOf(const std::string& items) {
    return inBody("Switch(x Block(" + items + "))");
}

TEST(SwitchBodyScope, Runs) {
    runTrees({
        // A run without its own brace ends before the next label and before the switch's `}`.
        {"void g() { switch (x) { case 1: a(); b(); case 2: c(); } }",
         switchOf("Case(1) Call(a()) Call(b()) Case(2) Call(c())").c_str()},
        // A run that opens with `{` reads to its `}` and keeps the labels inside as its items.
        {"void g() { switch (x) { case 1: { a(); case 2: b(); } } }",
         switchOf("Case(1) StmtBlock(Call(a()) Case(2) Call(b()))").c_str()},
        // An end line closes a run that took its own brace.
        {"void g() { switch (x) { case 1: {\n  a();\nend case\n  b(); } }",
         switchOf("Case(1) StmtBlock(Call(a())) Call(b())").c_str()},
        // The statements inside a run read their bodies as runs of the same kind.
        {"void g() { switch (x) { case 1: forever { f(); } task { g(); } guard (m) { h(); } } }",
         switchOf("Case(1) For(Pass() Pass() Pass() Block(Call(f()))) Task(Block(Call(g()))) "
                  "Guard(m Block(Call(h())))")
             .c_str()},
        // Without an outer indentation a body entry runs the loop at once: the body of `forever` on
        // the following lines runs up to the next label; in an indented switch it is measured.
        {"void g() { switch (x) { case 1: forever\n  f();\n  g();\ncase 2: h(); } }",
         switchOf("Case(1) For(Pass() Pass() Pass() Block(Call(f()) Call(g()))) Case(2) Call(h())").c_str()},
        {"void g()\n  switch x\n    case 1\n      forever\n        f()\n      g()\n",
         switchOf("Case(1) For(Pass() Pass() Pass() Block(Call(f()))) Call(g())").c_str()},
        // Items after the first on a line of an indented run belong to the run.
        {"void g()\n  switch x\n    case 1\n      a(); b()\n      c()\n    default: d()\n",
         switchOf("Case(1) Call(a()) Call(b()) Call(c()) Default() Call(d())").c_str()},
        // An indented run ends at a less indented line; comment lines become its nodes.
        {"void g()\n  switch x\n    case 1\n      // note\n      a()\n\n    default\n      b()\n",
         switchOf("Case(1) LineComment(\" note\") Call(a()) Default() Call(b())").c_str()},
        // An expression continues with a member access on the next line, except in an indented run.
        {"void g() { switch (x) { case 1: a\n .b(); } }", switchOf("Case(1) Call(a b())").c_str()},
        {"void g() {\nswitch x\n  case 1\n    a\n    .b()\n}", switchOf("Case(1) a Call(cB())").c_str()},
    });
}

// Attributes apply to the one statement that follows; a `{` after them opens that statement.
TEST(SwitchBodyScope, AttributedStatements) {
    runTrees({
        {"void g() { switch (x) { case 1: [[likely]] { a(); b(); } c(); } }",
         switchOf("Case(1) Attributed(StmtBlock(Call(a()) Call(b())) [Attribute(likely none)]) Call(c())")
             .c_str()},
        {"void g() { switch (x) { case 1: [[likely]] /* k */ a(); b(); } }",
         switchOf("Case(1) Comment(\" k \") Attributed(Call(a()) [Attribute(likely none)]) Call(b())")
             .c_str()},
        {"void g() { switch (x) { case 1: [[likely]] ; } }",
         switchOf("Case(1) Attributed(Pass() [Attribute(likely none)])").c_str()},
    });
}

TEST(SwitchBodyScope, Failures) {
    runErrors({
        // A label that a run meets inside its own braces needs its colon.
        {"void g() { switch (x) { case 1: { case 2 f(); } } }", "1: expected: :"},
        {"void g() { switch (x) { case 1: { default } } }", "1: expected: :"},
        // A braced run ending in blanks or a comment.
        {"void g() { switch (x) { case 1: { a();   ", "1: expected closing brace"},
        {"void g() { switch (x) { case 1: { a(); // c", "1: expected closing brace"},
        {"void g() { switch (x) { case 1: { a();\n", "2: expected closing brace"},
        {"void g() { switch (x) { case 1: static } }", "1: flags not allowed here"},
        {"void g() { switch (x) { case 1: static case 2: } }", "1: flags not allowed here"},
        {"void g() { switch (x) { case 1: [[likely]] } }",
         "1: expected an attributed declaration or statement"},
    });
}

} // namespace
} // namespace vx::test
