// Expressions that a line end does not finish: a line that can only continue the complete expression
// before it (a "?", a ":" that a "?" awaits, "<<", ">>", "&&", "||"), beside lines that begin a new
// statement; and the stamps of operator nodes whose operator carries no line.
#include <gtest/gtest.h>

#include "kx/DialectTable.h"

namespace vx {
namespace {

using test::runErrors;
using test::runStamps;
using test::runTrees;

TEST(LineContinuation, OperatorsThatCannotStartAStatement) {
    runTrees({
        {"void g() {\n    x = a ? b\n          : c;\n}",
         "Block(Func(g() void {|} Block(x = Select(a b c))))"},
        {"void g() {\n    x = a\n        ? b\n        : c;\n}",
         "Block(Func(g() void {|} Block(x = Select(a b c))))"},
        {"void g() {\n    x = a ? b\n      : c ? d\n      : e;\n}",
         "Block(Func(g() void {|} Block(x = Select(a b Select(c d e)))))"},
        {"void g() {\n    out << a\n        << b;\n}",
         "Block(Func(g() void {|} Block(ShiftL(ShiftL(out a) b))))"},
        {"void g() {\n    in >> a\n       >> b;\n}",
         "Block(Func(g() void {|} Block(ShiftR(ShiftR(in a) b))))"},
        {"void g() {\n    ok = a\n      && b\n      || c;\n}",
         "Block(Func(g() void {|} Block(ok = a && b || c)))"},
        {"int v = a ? b\n        : c;", "Block(VarSet(v int Select(a b c)))"},
        // Lines that may begin a statement still end the one before.
        {"void g() {\n    x = a\n    *p = 1;\n}", "Block(Func(g() void {|} Block(x = a Star(p) = 1)))"},
        {"void g() {\n    x = a\n    &b;\n}", "Block(Func(g() void {|} Block(x = a Amp(b))))"},
    });
}

TEST(LineContinuation, ColonWithoutAQuestionEndsTheExpression) {
    runErrors({
        {"void g() {\n    x = a\n      : b;\n}", "3: invalid character: :"},
        {"void g() {\n    x = a ? b : c\n      : d;\n}", "3: invalid character: :"},
    });
}

TEST(LineContinuation, CastNodesWithoutAnOperatorLineStayUnstamped) {
    // The cast operator is a class constant without a line: its node carries neither line nor file id,
    // and the statement around it keeps its own stamp.
    runStamps({
        {"void g() {\n    y = (long)x;\n}", {0, 3, 0, 1}, 0, false},
        {"void g() {\n    y = (long)x;\n}", {0, 3, 0}, 2, true},
    });
}

} // namespace
} // namespace vx
