// Host statements nested in each other through the public parse: declarations in the heads of if,
// while, for and switch, switch runs holding compound statements, lambdas and call blocks inside
// statements, in braced and indented function bodies.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::test {
namespace {

// A declaration in a head takes the slot an expression would: `int n = f()` becomes one VarSet,
// while `int i = 0, j = n` needs a DeclGroup so that the For keeps its four arguments. An init
// clause adds a slot, so `if (int n = f(); n > 0)` ends in none without an else, but `if (auto p =
// find(k))` has just condition and body.
TEST(HostStatements, DeclarationsInHeads) {
    // `h(n)` could also declare n with type h, so the tree keeps both readings in a DeclOrExpr; a
    // second argument, as in `use(p, 1)`, rules the declaration out and keeps the expected tree
    // short. In `auto v = make(); int x : v` the first clause has an initializer, so the loop is a
    // RangeFor with an init argument and not a key-value loop.
    runBodies({
        {" if (int n = f(); n > 0) g(); ", "If(VarSet(n int Call(f())) n > 0 Block(Call(g())) none)"},
        {" if (int n = f(); n > 0) g(); else h(n); ",
         "If(VarSet(n int Call(f())) n > 0 Block(Call(g())) Block(DeclOrExpr(h Var(n h) Call(h(n)))))"},
        {" if (auto p = find(k)) use(p, 1); ", "If(VarSet(p auto Call(find(k))) Block(Call(use(p 1))))"},
        {" if constexpr (int n = 1; n) a(); ", "IfConstexpr(VarSet(n int 1) n Block(Call(a())) none)"},
        {" while (int c = next()) use(c, 1); ", "While(VarSet(c int Call(next())) Block(Call(use(c 1))))"},
        {" for (int i = 0; i < n; ++i) s += i; ", "For(VarSet(i int 0) i < n Inc(i) Block(AddBy(s i)))"},
        {" for (int i = 0, j = n; i < j; ++i, --j) f(i, j); ",
         "For(DeclGroup([VarSet(i int 0) VarSet(j int n)]) i < j Comma(Inc(i) Dec(j)) "
         "Block(Call(f(i j))))"},
        {" for (auto& [k, v] : m) f(k, v); ",
         "RangeFor(Binding([k v] Type(auto 0 \"&\") {|}) m Block(Call(f(k v))))"},
        {" for (const auto& [k, v] : m) { if (k) v(); } ",
         "RangeFor(Binding([k v] Type(auto 1 \"&\") {|}) m Block(If(k Block(Call(v())))))"},
        {" for (auto v = make(); int x : v) f(x, 1); ",
         "RangeFor(VarSet(v auto Call(make())) Var(x int) v Block(Call(f(x 1))))"},
        {" switch (int k = key(); k) { case 1: f(); } ",
         "SwitchInit(VarSet(k int Call(key())) k Block(Case(1) Call(f())))"},
    });
}

// Braces that form the body of a statement become its Block, while free-standing braces become a
// StmtBlock, so the two must not be swapped in the expected trees.
TEST(HostStatements, NestedCompoundStatements) {
    // A bare `catch { }` still gets a variable, `__e` of type CError by reference. In a statement
    // run the label `l:` is a sibling before its For and does not wrap it. The struct with a
    // declarator yields a RecordGroup, whose variable p refers back to the type through
    // RecordType().
    runBodies({
        {" for (int i = 0; i < n; ++i) if (i % 2) continue; else f(i, 1); ",
         "For(VarSet(i int 0) i < n Inc(i) Block(If(i % 2 Block(Continue()) Block(Call(f(i 1))))))"},
        {" while (a) { for (;;) { if (b) break; } } ",
         "While(a Block(For(Pass() Pass() Pass() Block(If(b Block(Break()))))))"},
        {" do { if (a) f(); else g(); } while (x); ", "Do(x Block(If(a Block(Call(f())) Block(Call(g())))))"},
        {" if (a) try { f(); } catch (E& e) { g(e, 1); } ",
         "If(a Block(Try(Block(Call(f())) [[Var(e Type(E 0 \"&\")) Block(Call(g(e 1)))]])))"},
        {" try { for (int x : xs) f(x, 1); } catch { } ",
         "Try(Block(RangeFor(Var(x int) xs Block(Call(f(x 1))))) [[Var(__e Type(CError 0 \"&\")) Block()]])"},
        {" { int a = 1; { int b = a; } } ", "StmtBlock(VarSet(a int 1) StmtBlock(VarSet(b int a)))"},
        {" l: for (;;) { struct P { int x; } p; } ",
         "Label(l) For(Pass() Pass() Pass() Block(RecordGroup(Struct(P [] Block(Var(x int))) "
         "[Var(p RecordType())])))"},
    });
}

// A switch body is one flat Block: Case(1) and Default() are entries beside the statements that
// follow them, so falling through needs no special node and a declaration such as `int y = 2` sits
// at the same level as the labels.
TEST(HostStatements, SwitchRuns) {
    // Braces after a label do not close its run: `case 1: { a(); } b();` gives Case(1), a
    // StmtBlock and then Call(b()) side by side. A nested switch collects its own labels, so
    // Case(2) lands in the inner Block.
    runBodies({
        {" switch (x) { case 1: if (a) f(); for (;;) g(); int y = 2; break; default: { int z; } } ",
         "Switch(x Block(Case(1) If(a Block(Call(f()))) For(Pass() Pass() Pass() Block(Call(g()))) "
         "VarSet(y int 2) Break() Default() StmtBlock(Var(z int))))"},
        {" switch (x) { case 1: while (a) { switch (y) { case 2: f(); } } } ",
         "Switch(x Block(Case(1) While(a Block(Switch(y Block(Case(2) Call(f())))))))"},
        {" switch (x) { case 1: struct P { int a; } p; enum E { A } e; f(1, 2); } ",
         "Switch(x Block(Case(1) RecordGroup(Struct(P [] Block(Var(a int))) [Var(p RecordType())]) "
         "RecordGroup(Enum(null E {|} [[A none]]) [Var(e RecordType())]) Call(f(1 2))))"},
        {" switch (x) { case 1: { a(); } b(); } ", "Switch(x Block(Case(1) StmtBlock(Call(a())) Call(b())))"},
        {" switch (x) { case 1: auto l = [](int a) { return a; }; l(1); } ",
         "Switch(x Block(Case(1) VarSet(l auto Lambda(false [] [Var(a int)] null null Block(Ret(a)))) "
         "Call(l(1))))"},
    });
    // Indentation must give the same flat list as braces. The `else` stands in the column of `if
    // a` and attaches to it; `default:` steps back to the column of `case 1`, ending that run but
    // not the switch. The colon after `case 1` may be left out.
    runIndented({
        {"    switch k\n        case 1\n            if a\n                f()\n            else\n            "
         "    g()\n"
         "        default:\n            for (int i : xs)\n                h(i, 1)\n",
         "Switch(k Block(Case(1) If(a Block(Call(f())) Block(Call(g()))) Default() "
         "RangeFor(Var(i int) xs Block(Call(h(i 1))))))"},
    });
}

// The semicolons inside a lambda's or call block's braces must not end the enclosing head or
// statement. In the first row the `;` after `return a` stays in the lambda, and the one after its
// `}` separates the init clause from the condition `l(1)`.
TEST(HostStatements, LambdasAndCallBlocksInStatements) {
    // A block that uses `__0` is passed to the call as a Lambda with one `auto&` parameter of that
    // name; `run(x) { y = 1; }` uses none and stays a CallBlock. `T (x){1};` keeps both readings,
    // a variable x of type T and a call. A lambda written without a parameter list, `[&] { ... }`,
    // gets a parameter named `__`.
    runBodies({
        {" if (auto l = [](int a) { return a; }; l(1)) f(); ",
         "If(VarSet(l auto Lambda(false [] [Var(a int)] null null Block(Ret(a)))) Call(l(1)) "
         "Block(Call(f())) none)"},
        // A call with one name argument and a trailing block reads as a call when the block is no
        // initializer of a declarator.
        {" for (int x : xs) { each(x) { f(__0); g(); } } ",
         "RangeFor(Var(x int) xs Block(Call(each(x Lambda(true [] [Var(__0 Type(auto 0 \"&\"))] null null "
         "Block(DeclOrExpr(f Var(__0 f) Call(f(__0))) Call(g())))))))"},
        {" while (a) { run(x) { y = 1; } } ", "While(a Block(CallBlock(run(x) Block(y = 1))))"},
        {" run(x) { y = 1; }; f(); ", "CallBlock(run(x) Block(y = 1)) Call(f())"},
        {" if (a) { T (x){1}; } ",
         "If(a Block(DeclOrExpr(T VarInit(x T Initializer([1])) Call(T(x Initializer([1]))))))"},
        {" while (a) sort(v, [](int p, int q) { return p < q; }); ",
         "While(a Block(Call(sort(v Lambda(false [] [Var(p int) Var(q int)] null null Block(Ret(p < "
         "q)))))))"},
        {" if (a) { auto f = [&] { if (b) return 1; return 2; }; } ",
         "If(a Block(VarSet(f auto Lambda(true [] [Var(__ Type(auto 0 \"&\"))] null null "
         "Block(If(b Block(Ret(1))) Ret(2))))))"},
    });
}

// A call block ends at its `}`: a name after it on the line starts no declaration of that type.
TEST(HostStatements, CallBlockEnds) {
    // The two rows cover a block without `__0` and one with it; in both, the next statement on the
    // same line needs a separator.
    runErrors({
        {"void g() { each(1) { f(1); } g(); }", "1: expected terminator"},
        {"void g() { each(xs) { print(__0) } h(1); }", "1: expected terminator"},
    });
    // Either a `;` or a line break is enough, and the `;` adds no Pass() to the tree. The last row
    // guards the opposite case: in `T{1} x;` the braces follow the name directly, so the `}` ends
    // nothing and x is declared with the TypeInit as its type.
    runBodies({
        {" each(1) { f(1); }; g(); ", "CallBlock(each(1) Block(Call(f(1)))) Call(g())"},
        {" each(1) { f(1); }\n g(); ", "CallBlock(each(1) Block(Call(f(1)))) Call(g())"},
        {" T{1} x; ", "Var(x TypeInit(T Initializer([1])))"},
    });
}

// Columns alone decide which statement owns a line. With `if x` at four spaces and `if y` at
// eight, an `else` at four goes to the outer if, although the inner one is nearer; `catch` finds
// its `try` in the same way.
TEST(HostStatements, IndentedNesting) {
    // Where attributes end up depends on what follows: `[[maybe_unused]] int x` stores them inside
    // the Var, whereas `[[likely]] if (a)` wraps the whole If in an Attributed node.
    runIndented({
        {"    for (int i = 0; i < n; ++i)\n        if i % 2\n            continue\n        else\n"
         "            f(i, 1)\n    while (int c = next())\n        use(c, 1)\n",
         "For(VarSet(i int 0) i < n Inc(i) Block(If(i % 2 Block(Continue()) Block(Call(f(i 1)))))) "
         "While(VarSet(c int Call(next())) Block(Call(use(c 1))))"},
        // An attribute list that opens the first line of the body belongs to its statement.
        {"    switch (int k = key(); k)\n        case 1:\n            if (a) f(1, 2)\n        default:\n"
         "            break\n",
         "SwitchInit(VarSet(k int Call(key())) k Block(Case(1) If(a Block(Call(f(1 2)))) Default() "
         "Break()))"},
        {"    while x\n        if y\n            break\n        z(1, 2)\n    w(1, 2)\n",
         "While(x Block(If(y Block(Break())) Call(z(1 2)))) Call(w(1 2))"},
        {"    [[maybe_unused]] int x = 1\n    y()\n",
         "VarSet(x int {|Attributes([Attribute(maybe_unused none)])} 1) Call(y())"},
        {"    [[likely]] if (a)\n        f(1, 2)\n",
         "Attributed(If(a Block(Call(f(1 2)))) [Attribute(likely none)])"},
        {"    if x\n        if y\n            a()\n    else\n        b()\n",
         "If(x Block(If(y Block(Call(a())))) Block(Call(b())))"},
        {"    try\n        for (auto& [k, v] : m)\n            f(k, 1)\n    catch (E& e)\n        g()\n",
         "Try(Block(RangeFor(Binding([k v] Type(auto 0 \"&\") {|}) m Block(Call(f(k 1))))) "
         "[[Var(e Type(E 0 \"&\")) Block(Call(g()))]])"},
    });
}

// Expression syntax that contains semicolons, braces or parentheses of its own must leave the
// enclosing statement's head and body intact.
TEST(HostStatements, ExpressionFormsInStatements) {
    // The `;` in `rows:get(row; ById(7))` lies inside the call's parentheses, so the If has no
    // init clause and ends after its Block. The traversal block gets a Ret(true) appended after
    // its own statements. In `while ((... && xs))` the outer parentheses belong to the loop and
    // the inner ones to the fold, whose left operand is none.
    runBodies({
        {" if (auto r = rows:get(row; ById(7))) use(r, 1); ",
         "If(VarSet(r auto DBGet(rows row ById(7) [])) Block(Call(use(r 1))))"},
        {" for (int x : xs) { rows:forward(name) { f(x, 1); } } ",
         "RangeFor(Var(x int) xs Block(DBTraverse(traverseForward rows null [Name] Block(Call(f(x 1)) "
         "Ret(true)))))"},
        {" while ((... && xs)) step(); ", "While(Fold(&& none xs) Block(Call(step())))"},
        {" switch (x) { case 1: p = new int{1}; delete p; } ",
         "Switch(x Block(Case(1) p = New(int none Initializer([1]) {|}) Delete(p)))"},
        // A delete statement goes on past a comma, as any expression statement.
        {" delete[] c, c = 0; delete p; ", "Comma(DeleteArray(c) c = 0) Delete(p)"},
        {" if (a) s = S{.x = 1, .y = 2}; ",
         "If(a Block(s = TypeInit(S Initializer([Designate(x 1) Designate(y 2)]))))"},
    });
}

} // namespace
} // namespace vx::test
