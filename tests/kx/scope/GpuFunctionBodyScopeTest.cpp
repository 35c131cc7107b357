// The gpu function-body scope through the public parse: which functions read their bodies as gpu
// code, in every written body form; the statements and refusals it shares with the host body; its
// local variables (checked as gpu locals) and its braced blocks, which stay gpu code.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::test {
namespace {

// `gpu`, `hybrid` and `kernel` functions read their bodies as gpu code, braced, with the brace on a
// later line and indented; host functions do not.
TEST(GpuFunctionBodyScope, GpuFunctionsAndBodyForms) {
    runTrees({
        {"gpu void g() { thread int t; }", "Block(Func(g() void {|gpu} Block(Var(t Type(int 32 \"\")))))"},
        {"hybrid void g() { thread int t; }",
         "Block(Func(g() void {|hybrid} Block(Var(t Type(int 32 \"\")))))"},
        {"kernel void g() { thread int t; }",
         "Block(Func(g() void {|kernel} Block(Var(t Type(int 32 \"\")))))"},
        {"gpu void g()\n{\n  thread int t;\n}",
         "Block(Func(g() void {|gpu} Block(Var(t Type(int 32 \"\")))))"},
        {"gpu void g()\n  thread int t\n  t = 1\nint h;",
         "Block(Func(g() void {|gpu} Block(Var(t Type(int 32 \"\")) t = 1)) Var(h int))"},
        // Inside a namespace, defined through a scope, under a template head.
        {"namespace N { gpu void g() { thread int t; } }",
         "Block(Namespace(N Block(Func(g() void {|gpu} Block(Var(t Type(int 32 \"\")))))))"},
        {"gpu void A::g() { thread int t; }",
         "Block(MethodDef(A g() void {|gpu} Block(Var(t Type(int 32 \"\")))))"},
        {"template <class T> kernel T g(T x) { constant T c = x; return c; }",
         "Block(Func(g(Var(x T)) T {|kernel} [TemplateType(T)] null [] Block(VarSet(c Type(T 128 \"\") x) "
         "Ret(c))))"},
        // Host functions keep `thread` a name: here it begins a declaration of the type `thread`.
        {"void g() { thread t; }", "Block(Func(g() void {|} Block(Var(t thread))))"},
    });
}

TEST(GpuFunctionBodyScope, StatementsAsInHostBodies) {
    runGpuBodies({
        {" return; return 1; ", "Ret() Ret(1)"},
        {" break; continue; ", "Break() Continue()"},
        {" again: f(); goto again; ", "Label(again) Call(f()) Goto(\"again\")"},
        {" % void\n % x\n", "Ret() Ret(x)"},
        {" print x; log y; ", "Print(x) NP(y)"},
        {" print = 3; ", "print = 3"},
        {" x := 5; r :=> v; ", "VarSet(x auto Long(5)) VarSet(r Type(auto 0 \"&\") v)"},
        {" o`color = c; p->`color = c; ", "Call(o setColor(c)) PtrCall(p setColor(c))"},
        {" V => int; ", "Using(V int {|})"},
        {" auto [a, b] = f(); ", "BindingSet([a b] auto {|} Call(f()))"},
        {" using namespace std; typedef int T; ", "UsingNamespace(std) Typedef(T int)"},
        {" task { f(); } ", "Task(Block(Call(f())))"},
        {" forever { f(); } ", "For(Pass() Pass() Pass() Block(Call(f())))"},
        {" ; ; ", ""},
    });
}

// Braced blocks, pipe bodies, `forever` and `task` bodies inside gpu code are gpu code again.
TEST(GpuFunctionBodyScope, NestedBodiesStayGpuCode) {
    // The pipe block declares `__` with the two-argument `Var`, as in host code.
    runTrees({
        {"gpu void g()\n  xs|\n    thread int t\n  u = 1\n",
         "Block(Func(g() void {|gpu} Block(PipeFor(Var(__ Type(auto 0 \"&\")) xs Block(Var(t Type(int 32 "
         "\"\")))) "
         "u = 1)))"},
    });
    runGpuBodies({
        {" { thread float t; } ", "StmtBlock(Var(t Type(float 32 \"\")))"},
        {" { { constant int c = 1; } } ", "StmtBlock(StmtBlock(VarSet(c Type(int 128 \"\") 1)))"},
        {" forever { threadgroup int s; } ", "For(Pass() Pass() Pass() Block(Var(s Type(int 64 \"\"))))"},
        {" task { thread int t; } ", "Task(Block(Var(t Type(int 32 \"\"))))"},
    });
}

// Local variables take the gpu set: `threadgroup` and the other address spaces, `static`, and no
// `thread_local` or `constinit`.
TEST(GpuFunctionBodyScope, LocalVariableSpecifiers) {
    runGpuBodies({
        {" static int n = 1; ", "VarSet(n int {|static} 1)"},
        {" constexpr int n = 1; ", "VarSet(n int {|constexpr} 1)"},
        {" static auto [a, b] = f(); ", "BindingSet([a b] auto {|static} Call(f()))"},
    });
    runErrors({
        {"gpu void g() { thread_local int n; }", "1: invalid flag: thread_local"},
        {"gpu void g() { constinit int n = 1; }", "1: invalid flag: constinit"},
        {"gpu void g() { thread_local T (x); }", "1: invalid flag: thread_local"},
        {"gpu void g()\n  thread_local int n 1\n", "2: invalid flag: thread_local"},
        {"gpu void g() { thread_local auto [a, b] = f(); }", "1: invalid flag: thread_local"},
        // The host body accepts both.
        {"void g() { thread_local int n; constinit int m = 1; thread_local auto [a, b] = f(); }",
         "<no error>"},
    });
}

TEST(GpuFunctionBodyScope, Refusals) {
    runErrors({
        {"gpu void g() { ~x; }", "1: invalid character: ~"},
        {"gpu void g() { : }", "1: invalid character: :"},
        {"gpu void g() { case 1: }", "1: construct not allowed in this scope"},
        {"gpu void g() { static break; }", "1: flags not allowed here"},
        {"gpu void g() { template<class T> return; }", "1: template definition not allowed here"},
        {"gpu void g() { static }", "1: flags not allowed here"},
        {"gpu void g() { template class S<int>; }", "1: explicit instantiation requires namespace scope"},
        {"gpu void g() { export int x; }", "1: export requires namespace scope"},
        {"gpu void g() { extern \"C\" int x; }", "1: language linkage requires namespace scope"},
        {"gpu void g() { import m; }", "1: module declarations and imports require namespace scope"},
        {"gpu void g() { concept C = true; }", "1: concept definition not allowed here"},
        {"gpu void g() { friend f; }", "1: a friend declaration requires class scope"},
        {"gpu void g() { private: }", "1: invalid access specifier"},
        {"gpu void g() { swift x; }", "1: Swift generation is not supported by Dravel"},
        {"gpu void g() { phase x; }", "1: phase declarations are not supported by Dravel"},
        {"gpu void g() { [[a]] template<class T> int x; }", "1: attributes must follow a template head"},
        {"gpu void g() { int x : 3; }", "1: a bit-field must be a class member"},
        {"gpu void g() { int x 1; }", "1: invalid definition"},
        {"gpu void g() { static namespace N = M; }", "1: invalid flag: static"},
        {"gpu void g() { template<class T> namespace N = M; }", "1: a namespace cannot be a template"},
        {"gpu void g() { template<class T> auto [a, b] = f(); }",
         "1: a structured binding cannot be a template"},
        {"gpu void g() { int v<int>(1); }", "1: specialization parameters not allowed here"},
        {"gpu void g() {\n  f();\n", "3: expected closing brace"},
        {"gpu void g() { x = thread; }", "1: parse error"},
    });
}

// A braced guard body is read by the gpu function body itself; a one-statement body by the gpu nested
// block.
TEST(GpuFunctionBodyScope, GuardBodies) {
    runGpuBodies({
        {" guard (m) { thread int t; } ", "Guard(m Block(Var(t Type(int 32 \"\"))))"},
        {" guard (m) thread int t; ", "Guard(m Block(Var(t Type(int 32 \"\"))))"},
    });
}

} // namespace
} // namespace vx::test
