// The gpu nested-block scope through the public parse: the one-statement bodies of the statements of
// gpu code read their declarations as gpu locals, their braced blocks and pipes as gpu code, and
// otherwise give the trees and tokens of the host nested block.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::test {
namespace {

// The address spaces are type flags in the one-statement bodies: `thread` 0x20, `threadgroup` 0x40,
// `constant` 0x80; `device` is dropped.
TEST(GpuNestedBlockScope, AddressSpacesInOneStatementBodies) {
    runGpuBodies({
        {" if (x) thread float t = y; ", "If(x Block(VarSet(t Type(float 32 \"\") y)))"},
        {" while (x) threadgroup int s; ", "While(x Block(Var(s Type(int 64 \"\"))))"},
        {" for (;;) constant int c = 1; ", "For(Pass() Pass() Pass() Block(VarSet(c Type(int 128 \"\") 1)))"},
        {" guard (m) thread int t; ", "Guard(m Block(Var(t Type(int 32 \"\"))))"},
        {" if (x) f(); else threadgroup int s; ", "If(x Block(Call(f())) Block(Var(s Type(int 64 \"\"))))"},
        {" do { thread int t; } while (x); ", "Do(x Block(Var(t Type(int 32 \"\"))))"},
    });
    EXPECT_EQ(gpuBody(" if (x) device float* p = q; "), gpuBody(" if (x) float* p = q; "));
    // In host code the words are names: `thread t` declares `t` of the type `thread`.
    EXPECT_EQ(parsedTree("void g() { if (x) thread t; }"),
              "Block(Func(g() void {|} Block(If(x Block(Var(t thread))))))");
}

// Braced blocks, try bodies and pipe bodies inside gpu code are gpu function bodies again.
TEST(GpuNestedBlockScope, NestedBodiesAreGpuCode) {
    runGpuBodies({
        {" guard (m) guard (n) { thread int t; } ",
         "Guard(m Block(Guard(n Block(StmtBlock(Var(t Type(int 32 \"\")))))))"},
        {" if (x) { thread int t; threadgroup int s; } ",
         "If(x Block(Var(t Type(int 32 \"\")) Var(s Type(int 64 \"\"))))"},
        {" forever { constant int c = 1; } ",
         "For(Pass() Pass() Pass() Block(VarSet(c Type(int 128 \"\") 1)))"},
        {" guard (m) forever { thread int t; } ",
         "Guard(m Block(For(Pass() Pass() Pass() Block(StmtBlock(Var(t Type(int 32 \"\")))))))"},
        {" try { thread int t; } catch (...) { constant int c = 1; } ",
         "Try(Block(Var(t Type(int 32 \"\"))) [[... Block(VarSet(c Type(int 128 \"\") 1))]])"},
    });
}

// A pipe statement declares `__` as a `thread` reference; a pipe block declares it without the flag.
TEST(GpuNestedBlockScope, PipeStatements) {
    runGpuBodies({
        {" xs|n += __; ", "PipeFor(Var(__ Type(auto 0 \"&\") {|thread}) xs Block(AddBy(n __)))"},
        {" if (x) xs|n += __; ",
         "If(x Block(PipeFor(Var(__ Type(auto 0 \"&\") {|thread}) xs Block(AddBy(n __)))))"},
        {" if (x) xs|{ n += __ } ", "If(x Block(PipeFor(Var(__ Type(auto 0 \"&\")) xs Block(AddBy(n __)))))"},
    });
    EXPECT_EQ(
        parsedTree("gpu void g()\n  if x\n    xs|\n      thread int t\n"),
        inGpuBody("If(x Block(PipeFor(Var(__ Type(auto 0 \"&\")) xs Block(Var(t Type(int 32 \"\"))))))"));
    // Host pipes declare the two-argument `Var` in both forms.
    EXPECT_EQ(parsedTree("void g() { if (x) xs|n += __; }"),
              "Block(Func(g() void {|} Block(If(x Block(PipeFor(Var(__ Type(auto 0 \"&\")) xs Block(AddBy(n "
              "__))))))))");
}

// Local variables of gpu code are checked as gpu locals in every statement kind: `thread_local` and
// `constinit` are refused, the address spaces accepted.
TEST(GpuNestedBlockScope, LocalVariableChecks) {
    runErrors({
        {"gpu void g() { if (x) thread_local int n; }", "1: invalid flag: thread_local"},
        {"gpu void g() { while (x) thread_local int n; }", "1: invalid flag: thread_local"},
        {"gpu void g() { for (;;) thread_local int n; }", "1: invalid flag: thread_local"},
        {"gpu void g() { do { thread_local int n; } while (x); }", "1: invalid flag: thread_local"},
        {"gpu void g() { guard (m) thread_local int n; }", "1: invalid flag: thread_local"},
        {"gpu void g() { if (x) { thread_local int n; } }", "1: invalid flag: thread_local"},
        {"gpu void g() { try { thread_local int n; } catch (...) {} }", "1: invalid flag: thread_local"},
        {"gpu void g() { switch (x) { case 1: thread_local int n; } }", "1: invalid flag: thread_local"},
        {"gpu void g() { if (x) thread_local auto [a, b] = f(); }", "1: invalid flag: thread_local"},
        {"gpu void g()\n  if x\n    constinit int n 1\n", "3: invalid flag: constinit"},
        {"gpu void g() { if (x) static threadgroup int s; }", "<no error>"},
        {"void g() { if (x) thread_local int n; }", "<no error>"},
    });
}

// The loop's refusals and ends, as in the host nested block.
TEST(GpuNestedBlockScope, Refusals) {
    runErrors({
        {"gpu void g() { guard (m) ~x; }", "1: invalid character: ~"},
        {"gpu void g() { guard (m) : }", "1: invalid character: :"},
        {"gpu void g() { guard (m) case 1: f(); }", "1: construct not allowed in this scope"},
        {"gpu void g() { guard (m) [[a]] }", "1: expected an attributed declaration or statement"},
        {"gpu void g() { guard (m) [[a]] template<class T> int x; }",
         "1: attributes must follow a template head"},
        {"gpu void g() { if (x) int n : 3; }", "1: invalid character: :"},
    });
    runGpuBodies({
        {" guard (m) [[a]] ; ", "Guard(m Block(Attributed(Pass() [Attribute(a none)])))"},
        // A body that is only `;` is an empty statement.
        {" guard (m) ; f(); ", "Guard(m Block(Pass())) Call(f())"},
    });
}

// Comments stay before the one statement and are no statement; a soft statement word before `=` is
// a name; a prefix or template head pending at the end is refused.
TEST(GpuNestedBlockScope, CommentsSoftWordsAndPendingPrefixes) {
    runGpuBodies({
        {" guard (m) /* c */ thread int t; ", "Guard(m Block(Comment(\" c \") Var(t Type(int 32 \"\"))))"},
        {" guard (m) [[a]] /* c */ thread int t; ",
         "Guard(m Block(Comment(\" c \") Var(t Type(int 32 \"\") {|Attributes([Attribute(a none)])})))"},
        {" if (x) print = 3; if (y) print t; ", "If(x Block(print = 3)) If(y Block(Print(t)))"},
    });
    runErrors({
        {"gpu void g() { guard (m) static }", "1: flags not allowed here"},
        {"gpu void g()\n  guard (m) template<class T>", "2: template definition not allowed here"},
        {"gpu void g() { guard (m) template<class T", "1: unexpected EOF"},
    });
}

// Local functions in gpu code have gpu bodies, whatever their specifiers; in host code only with `gpu`,
// `hybrid` or `kernel`. Local records are definitions as in host code.
TEST(GpuNestedBlockScope, LocalFunctionsAndRecords) {
    runGpuBodies({
        {" if (x) int h() { thread int t; return t; } ",
         "If(x Block(Func(h() int {|} Block(Var(t Type(int 32 \"\")) Ret(t)))))"},
        {" int h(int y) { constant int c = y; return c; } ",
         "Func(h(Var(y int)) int {|} Block(VarSet(c Type(int 128 \"\") y) Ret(c)))"},
        {" switch (x) { case 1: int h() { thread int t; return t; } } ",
         "Switch(x Block(Case(1) Func(h() int {|} Block(Var(t Type(int 32 \"\")) Ret(t)))))"},
        {" guard (m) struct S { int a; } s; ",
         "Guard(m Block(RecordGroup(Struct(S [] Block(Var(a int))) [Var(s RecordType())])))"},
    });
    runTrees({
        {"void g() { int h() { thread t; return t; } }",
         "Block(Func(g() void {|} Block(Func(h() int {|} Block(Var(t thread) Ret(t))))))"},
        {"void g() { gpu int h() { thread int t; return t; } }",
         "Block(Func(g() void {|} Block(Func(h() int {|gpu} Block(Var(t Type(int 32 \"\")) Ret(t))))))"},
        // Without a body the parameter list stays a declaration.
        {"void g() { int h(), k; }",
         "Block(Func(g() void {|} Block(DeclGroup([FuncDecl(h() int {|}) Var(k int)]))))"},
    });
}

// The statements of gpu code inside gpu code: conditionals, loops, try and switch nest.
TEST(GpuNestedBlockScope, StatementsNest) {
    runGpuBodies({
        {" if (a) while (b) for (;;) thread int t; ",
         "If(a Block(While(b Block(For(Pass() Pass() Pass() Block(Var(t Type(int 32 \"\"))))))))"},
        {" while (a) switch (x) { case 1: thread int t; } ",
         "While(a Block(Switch(x Block(Case(1) Var(t Type(int 32 \"\"))))))"},
        {" if (a) try { f(); } catch (...) { g(); } ",
         "If(a Block(Try(Block(Call(f())) [[... Block(Call(g()))]])))"},
    });
}

// Heads and case values are gpu expressions in gpu code: `thread` is no operand there.
TEST(GpuNestedBlockScope, HeadsAreGpuExpressions) {
    runErrors({
        {"gpu void g() { if (thread) f(); }", "1: parse error"},
        {"gpu void g() { while (thread) f(); }", "1: parse error"},
        {"gpu void g() { for (i = 0; i < thread; ++i) f(); }", "1: parse error"},
        {"gpu void g() { switch (thread) { case 1: f(); } }", "1: parse error"},
        {"gpu void g() { switch (x) { case thread: f(); } }", "1: parse error"},
        {"void g() { if (thread) f(); switch (thread) { case thread: f(); } }", "<no error>"},
    });
}

// Text without gpu words reads alike through the host and the gpu function bodies: equal body
// trees and equal tokens, the gpu function's own `gpu` token aside.
TEST(GpuNestedBlockScope, HostAndGpuBodiesAgreeWithoutGpuWords) {
    const char* bodies[] = {
        " if (a) f(); else if (b) g(); else h(); ",
        " if (a) { int x = 1; f(x); } ",
        " while (a > 0) --a; ",
        " do { f(); } while (a); ",
        " for (int i = 0; i < n; ++i) s += i; ",
        " for (auto& v : vs) f(v); ",
        " for (n) f(__); ",
        " forever { if (a) break; } ",
        " guard (m) task { f(); } ",
        " switch (x) { case 1: f(); break; case 2: { g(); } default: h(); } ",
        " try { f(); } catch (const E& e) { g(e); } ",
        " if (a) xs|{ n += __ } ",
        " if (a) x := 5; ",
        " if (a) o`color = c; ",
        " guard (m) [[likely]] return 1; ",
        " if (a) struct S { int b; } s; ",
        " if (a) int h(int y) { return y; } ",
        " if (a) auto [p, q] = f(); ",
        " if (a) label: f(); ",
    };
    for (const char* statements : bodies) {
        expectGpuBodyLikeHost(statements);
    }
}

} // namespace
} // namespace vx::test
