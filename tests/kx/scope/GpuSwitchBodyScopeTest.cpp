// The gpu switch-body scope through the public parse: the runs of a switch in gpu code, braced and
// indented, their local variables checked as gpu locals, attributed statements, and the bodies of
// the statements inside a run.
#include "kx/DialectTable.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::test {
namespace {

// The tree of a switch on x in `gpu void g() { ... }` whose body Block holds `items`.
std::string gpuSwitchOf(const std::string& items) {
    return "Block(Func(g() void {|gpu} Block(Switch(x Block(" + items + ")))))";
}

TEST(GpuSwitchBodyScope, Runs) {
    runTrees({
        // Two runs, each up to the next label or the switch's `}`, with the address spaces as flags.
        {"gpu void g() { switch (x) { case 1: thread int t; threadgroup int s; case 2: constant int c = 1; } "
         "}",
         gpuSwitchOf("Case(1) Var(t Type(int 32 \"\")) Var(s Type(int 64 \"\")) Case(2) "
                     "VarSet(c Type(int 128 \"\") 1)")
             .c_str()},
        // An indented switch: each run ends at a less indented line; comment lines are its nodes.
        {"gpu void g()\n  switch x\n    case 1\n      // a\n      thread int t\n      u = t\n    default\n   "
         "   "
         "threadgroup int s\n",
         gpuSwitchOf("Case(1) LineComment(\" a\") Var(t Type(int 32 \"\")) u = t Default() "
                     "Var(s Type(int 64 \"\"))")
             .c_str()},
        // Items after the first on a line of an indented run belong to the run.
        {"gpu void g()\n  switch x\n    case 1\n      a(); thread int t\n      b()\n    default: c()\n",
         gpuSwitchOf("Case(1) Call(a()) Var(t Type(int 32 \"\")) Call(b()) Default() Call(c())").c_str()},
        // A run that opens with `{` is read to its `}` and keeps the labels inside.
        {"gpu void g() { switch (x) { case 1: { thread int t; case 2: f(); } } }",
         gpuSwitchOf("Case(1) StmtBlock(Var(t Type(int 32 \"\")) Case(2) Call(f()))").c_str()},
        // The statements inside a run read their bodies as runs of the same kind.
        {"gpu void g() { switch (x) { case 1: if (a) thread int t; forever { constant int c = 1; } } }",
         gpuSwitchOf("Case(1) If(a Block(Var(t Type(int 32 \"\")))) "
                     "For(Pass() Pass() Pass() Block(VarSet(c Type(int 128 \"\") 1)))")
             .c_str()},
        // A pipe statement in a run declares `__` as a `thread` reference.
        {"gpu void g() { switch (x) { case 1: xs|n += __; } }",
         gpuSwitchOf("Case(1) PipeFor(Var(__ Type(auto 0 \"&\") {|thread}) xs Block(AddBy(n __)))").c_str()},
        // The case bodies of a dispatch statement in gpu code are gpu switch runs.
        {"gpu void g() { dispatch (k) { case 1: thread int t; } }",
         "Block(Func(g() void {|gpu} Block(Switch(Call(cDispatch_(k)) [[1 Block(Var(t Type(int 32 \"\")) "
         "Break())]] "
         "none))))"},
        // In host code the words are names.
        {"void g() { switch (x) { case 1: thread t; } }",
         "Block(Func(g() void {|} Block(Switch(x Block(Case(1) Var(t thread))))))"},
    });
}

// Attributes apply to the one statement that follows; a `{` after them opens that statement.
TEST(GpuSwitchBodyScope, AttributedStatements) {
    runTrees({
        {"gpu void g() { switch (x) { case 1: [[likely]] { thread int t; } f(); } }",
         gpuSwitchOf(
             "Case(1) Attributed(StmtBlock(Var(t Type(int 32 \"\"))) [Attribute(likely none)]) Call(f())")
             .c_str()},
        {"gpu void g() { switch (x) { case 1: [[likely]] /* k */ thread int t; } }",
         gpuSwitchOf(
             "Case(1) Comment(\" k \") Var(t Type(int 32 \"\") {|Attributes([Attribute(likely none)])})")
             .c_str()},
        {"gpu void g() { switch (x) { case 1: [[likely]] ; } }",
         gpuSwitchOf("Case(1) Attributed(Pass() [Attribute(likely none)])").c_str()},
    });
}

TEST(GpuSwitchBodyScope, Failures) {
    runErrors({
        {"gpu void g() { switch (x) { case 1: thread_local int n; } }", "1: invalid flag: thread_local"},
        {"gpu void g()\n  switch x\n    case 1\n      thread_local int n\n", "4: invalid flag: thread_local"},
        {"gpu void g() { switch (x) { case 1: if (a) thread_local int n; } }",
         "1: invalid flag: thread_local"},
        {"gpu void g() { switch (x) { case 1: int b : 3; } }", "1: a bit-field must be a class member"},
        {"gpu void g() { switch (x) { case 1: { case 2 f(); } } }", "1: expected: :"},
        {"gpu void g() { switch (x) { case 1: { a();   ", "1: expected closing brace"},
        {"gpu void g() { switch (x) { case 1: { a(); // c", "1: expected closing brace"},
        {"gpu void g() { switch (x) { case 1: static } }", "1: flags not allowed here"},
        {"gpu void g() { switch (x) { case 1: ~a; } }", "1: invalid character: ~"},
        {"gpu void g() { switch (x) { case 1: [[likely]] } }",
         "1: expected an attributed declaration or statement"},
    });
}

} // namespace
} // namespace vx::test
