// Whole modules and their trees: statements, bodies, compound statements, lambdas, pipes, classes.
#include <gtest/gtest.h>

#include <string>

#include "XVTrees.h"

namespace vx::test {
namespace {

void expectTrees(const TreeRow* begin, const TreeRow* end, bool keepComments = false) {
    for (const TreeRow* row = begin; row != end; ++row)
        EXPECT_EQ(moduleTree(row->source, keepComments), row->tree) << row->source;
}

// Simple statements, keywords and assignments.
const TreeRow simpleRows[] = {
    {"", "Block(PrivateModule())"},
    {"print x", "Block(PrivateModule() Print(x))"},
    {"print(x)", "Block(PrivateModule() Call(print(x)))"},
    {"printx", "Block(PrivateModule() printx)"},
    {"log a\nassert b\nerror c\noutput d", "Block(PrivateModule() NP(a) Assert(b) Error(c) Output(d))"},
    {"% void", "Block(PrivateModule() Ret())"},
    {"% a", "Block(PrivateModule() Ret(a))"},
    {"break\ncontinue", "Block(PrivateModule() Break() Continue())"},
    {"import a\nimport(b)", "error: 2: expected name"},
    {"x := 1\ny := x + 2", "Block(PrivateModule() VarSet(x 1) VarSet(y x + 2))"},
    {"p`x = 1", "Block(PrivateModule() Call(p setX(1)))"},
    {"f(1)", "Block(PrivateModule() Call(f(1)))"},
    {"f(1)\ng(2)", "Block(PrivateModule() Call(f(1)) Call(g(2)))"},
    {"forever x\ny", "Block(PrivateModule() Forever(Block(null x y)))"},
    {"forever\n  x\ny", "Block(PrivateModule() Forever(Block(null x)) y)"},
};

TEST(StatementTreesTest, SimpleStatements) {
    expectTrees(std::begin(simpleRows), std::end(simpleRows));
}

// Function definitions: one-line and indented bodies, and calls that are no definitions.
const TreeRow functionRows[] = {
    {"f(a) a + 1", "Block(PrivateModule() Func(f(a) {|} Block(Ret(a + 1))))"},
    {"f(a) % a", "Block(PrivateModule() Func(f(a) {|} Block(Ret(a))))"},
    {"f(a, b = 2)\n  x := a\n  % x + b\ny",
     "Block(PrivateModule() Func(f(a b = 2) {|} Block(VarSet(x a) Ret(x + b))) y)"},
    {"f(a)\n\n  % a", "Block(PrivateModule() Func(f(a) {|} Block(Ret(a))))"},
    {"f(a)\n  # note\n  % a", "Block(PrivateModule() Func(f(a) {|} Block(Ret(a))))"},
    {"f(a) # note\n  % a", "Block(PrivateModule() Func(f(a) {|} Block(Ret(a))))"},
    {"f()\n  a\n\tb", "Block(PrivateModule() Func(f() {|} Block(a)) b)"},
    {"f()\n  a\r\n\r\n  b", "Block(PrivateModule() Func(f() {|} Block(a)) b)"},
    {"f()\n  g(1)\n  h()", "Block(PrivateModule() Func(f() {|} Block(Call(g(1)) Call(h()))))"},
    {"f() # note\ng()", "Block(PrivateModule() Call(f()) Call(g()))"},
};

TEST(StatementTreesTest, FunctionDefinitions) {
    expectTrees(std::begin(functionRows), std::end(functionRows));
}

// Lambdas with their implicit parameters, and pipes.
const TreeRow lambdaRows[] = {
    {"x := { $0 + $1 }", "Block(PrivateModule() VarSet(x Lambda([__0 __1] Block(Ret(__0 + __1)))))"},
    {"x := { $1 }", "Block(PrivateModule() VarSet(x Lambda([__0 __1] Block(Ret(__1)))))"},
    {"x := { a + 1 }", "Block(PrivateModule() VarSet(x Lambda([] Block(Ret(a + 1)))))"},
    {"x := { print($0) }", "Block(PrivateModule() VarSet(x Lambda([__0] Block(Ret(Call(print(__0)))))))"},
    {"x := {\n  print $0\n}", "Block(PrivateModule() VarSet(x Lambda([__0] Block(Ret(Print(__0))))))"},
    {"x := { $0|print(__) }",
     "Block(PrivateModule() VarSet(x Lambda([__0] Block(Ret(ForEach(__ __0 Block(Call(print(__)))))))))"},
    {"x := { if a b\n}", "Block(PrivateModule() VarSet(x Lambda([] Block(Ret(If(a Block(b)))))))"},
    {"x := {\n  forever\n    a\n}",
     "Block(PrivateModule() VarSet(x Lambda([] Block(Ret(Forever(Block(a)))))))"},
    {"xs|print(__)", "Block(PrivateModule() ForEach(__ xs Block(Call(print(__)))))"},
    {"xs|\n  print __\ny", "Block(PrivateModule() ForEach(__ xs Block(Print(__))) y)"},
    {"f()\n  xs|print(__)\n  y",
     "Block(PrivateModule() Func(f() {|} Block(ForEach(__ xs Block(Call(print(__)))) y)))"},
};

TEST(StatementTreesTest, LambdasAndPipes) {
    expectTrees(std::begin(lambdaRows), std::end(lambdaRows));
}

// if, for, while, switch and try.
const TreeRow compoundRows[] = {
    {"if a b", "Block(PrivateModule() If(a Block(b)))"},
    {"if a\n  b\nelse\n  c", "Block(PrivateModule() If(a Block(b) Block(c)))"},
    {"if a b\nelse if c d\nelse e", "Block(PrivateModule() If(a Block(b) If(c Block(d) Block(e))))"},
    {"if a b\nelsewhere", "Block(PrivateModule() If(a Block(b)) elsewhere)"},
    {"f()\n  if a\n    b\nelse\n  c", "Block(PrivateModule() Func(f() {|} Block(If(a Block(b)))) else c)"},
    {"for xs print __", "Block(PrivateModule() For(xs Block(Print(__))))"},
    {"for 0, n\n  print __", "Block(PrivateModule() For(VarSet(__ 0) __ < n Inc(__) Block(Print(__))))"},
    {"for 0, n, 2 print __", "Block(PrivateModule() For(VarSet(__ 0) __ < n AddBy(__ 2) Block(Print(__))))"},
    {"while a < b\n  a++", "Block(PrivateModule() While(a < b Block(PostInc(a))))"},
    {"switch x\n  case 1: print a\n  case 2:\n    print b\n    print c\n  default: d\ny",
     "Block(PrivateModule() Switch(x [Case(1 Block(Print(a))) Case(2 Block(Print(b) Print(c)))] Block(d)) "
     "y)"},
    {"try a\ncatch b", "Block(PrivateModule() Try(Block(a) Block(b)))"},
    {"try\n  a\n\n# c\ncatch\n  b", "Block(PrivateModule() Try(Block(a) Block(b)))"},
};

TEST(StatementTreesTest, CompoundStatements) {
    expectTrees(std::begin(compoundRows), std::end(compoundRows));
}

// Heads whose body follows after blank lines, comment lines or a trailing comment.
const TreeRow headRows[] = {
    {"if a\n\n  b\nc", "Block(PrivateModule() If(a Block(b)) c)"},
    {"if a\n  # c\n  b\nc", "Block(PrivateModule() If(a Block(b)) c)"},
    {"if a  \n  b\nc", "Block(PrivateModule() If(a Block(b)) c)"},
    {"if a // c\n  b\nc", "Block(PrivateModule() If(a Block(b)) c)"},
    {"forever\n\n  x\ny", "Block(PrivateModule() Forever(Block(null x)) y)"},
    {"xs|\n\n  print __\ny", "Block(PrivateModule() ForEach(__ xs Block(Print(__))) y)"},
};

TEST(StatementTreesTest, BodiesAfterBlankAndCommentLines) {
    expectTrees(std::begin(headRows), std::end(headRows));
}

// Classes and their members.
const TreeRow classRows[] = {
    {"module geo\nclass Point\n  Point(a) a",
     "Block(Module(geo) Class(Point_geo Block(Ctor(Point_geo(a) {|} Block(a)))))"},
    {"class A\n  f(a b)\n    % a", "Block(PrivateModule() Class(A Block(Func(f(a b) {|} Block(Ret(a))))))"},
    {"class A\n  % x", "Block(PrivateModule() Class(A Block(Ret(x))))"},
    {"class A\n  print(x) 1", "Block(PrivateModule() Class(A Block(Func(print(x) {|} Block(Ret(1))))))"},
};

TEST(StatementTreesTest, Classes) {
    expectTrees(std::begin(classRows), std::end(classRows));
}

// Trees with none values: the missing default of a switch, multiple assignments, lambda returns.
const TreeRow noneRows[] = {
    {"a, b := f()", "Block(PrivateModule() MultiVar([a b] VarSet(none Call(f()))))"},
    {"a, b = f()", "Block(PrivateModule() MultiVar([a b] Set(none Call(f()))))"},
    {"a, b.c", "Block(PrivateModule() MultiVar([a b] Field(none c)))"},
    {"x := {\n  y := $0\n  % y\n}",
     "Block(PrivateModule() VarSet(x Lambda([__0] Block(VarSet(y __0) Ret(y) Ret(none)))))"},
    {"switch x\n  case 1:  \n    a\n    b\n  case 2: c",
     "Block(PrivateModule() Switch(x [Case(1 Block(a b)) Case(2 Block(c))] none))"},
    {"switch x\n  case 1:\n  a\n  case 2: b",
     "Block(PrivateModule() Switch(x [Case(1 Block(a)) Case(2 Block(b))] none))"},
    {"switch x\ncase 1: a\ncase 2: b\ny",
     "Block(PrivateModule() Switch(x [Case(1 Block(a)) Case(2 Block(b))] none) y)"},
    {"switch x\n  case 1 a", "Block(PrivateModule() Switch(x [Case(1 Block(a))] none))"},
    // A case value ends at a ':' followed by a blank or a line end; "a:b" stays a member access.
    {"switch x\n  case 1 + 2: b", "Block(PrivateModule() Switch(x [Case(Add(1 2) Block(b))] none))"},
    {"switch x\n  case x == 1:\n    b", "Block(PrivateModule() Switch(x [Case(EQ(x 1) Block(b))] none))"},
    {"switch x\n  case !a: b", "Block(PrivateModule() Switch(x [Case(Not(a) Block(b))] none))"},
    {"switch x\n  case a:b: c", "Block(PrivateModule() Switch(x [Case(Field(a b) Block(c))] none))"},
    {"switch x\n  case c ? 1 : 2: b", "Block(PrivateModule() Switch(x [Case(Select(c 1 2) Block(b))] none))"},
    {"switch x\n  case f(a:b): c",
     "Block(PrivateModule() Switch(x [Case(Call(f(Field(a b))) Block(c))] none))"},
    // A lambda whose one statement is a return without a value.
    {"x := {\n% void\n}", "Block(PrivateModule() VarSet(x Lambda([] Block(Ret() Ret(none)))))"},
    {"class Point\n  x, y := 0\n  n := 1\n  Point(x, y = 0)\n    n := x\n  ~Point() print x\n  area(w = 1, h "
     "= 2) w * h\n  get() % x\nz",
     "Block(PrivateModule() Class(Point Block(MultiVar([x y] VarSet(none 0)) VarSet(n 1) Ctor(Point(x Set(y "
     "0)) {||} Block(VarSet(n x))) Dtor(Point {||} Block(Print(x))) Func(area(Set(w 1) Set(h 2)) {||} "
     "Block(Ret(Mul(w h)))) Func(get() {||} Block(Ret(x))))) z)"},
};

TEST(StatementTreesTest, TreesWithNoneValues) {
    for (const TreeRow& row : noneRows)
        EXPECT_EQ(moduleTree(row.source, false, true), row.tree) << row.source;
}

TEST(StatementTreesTest, CommentLinesOfBlocks) {
    const TreeRow rows[] = {
        {"f()\n  a\n# less indented\n  b\nc",
         "Block(PrivateModule() Func(f() {|} Block(a LineComment(\" less indented\") b)) c)"},
        {"if a /* c */ b", "Block(PrivateModule() If(a Block(b)))"},
        {"f(a) /* c */ a", "Block(PrivateModule() Func(f(a) {|} Block(Ret(a))))"},
        {"if a\n  b\n// after\nc", "Block(PrivateModule() If(a Block(b LineComment(\" after\"))) c)"},
    };
    expectTrees(std::begin(rows), std::end(rows), true);
}

} // namespace
} // namespace vx::test
