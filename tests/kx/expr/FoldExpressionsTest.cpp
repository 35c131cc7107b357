// Fold expressions: the unary and binary forms, the operators that fold, and each refusal.
#include "kx/expr/ExpressionForms.h"

namespace vx::test {
namespace {

TEST(FoldExpressions, Forms) {
    runExprRows({
        {"(... + xs)", "Fold(+ none xs)"},
        {"(args * ...)", "Fold(* args none)"},
        {"(init << ... << args)", "Fold(<< init args)"},
        {"(args , ...)", "Fold(, args none)"},
        {"(x += ...)", "Fold(+= x none)"},
        {"(... && preds(xs))", "Fold(&& none Call(preds(xs)))"},
        {"(args ->* ...)", "Fold(->* args none)"},
        {"f((args + ...))", "Call(f(Fold(+ args none)))"},
        {"((a + b) + ...)", "Fold(+ Paren(a + b) none)"},
        {"(a.b + ...)", "Fold(+ Dot(a b) none)"},
        {"(args ^ ...)", "Fold(^ args none)"},
        {"(-x + ... + 0)", "Fold(+ -(x) 0)"},
        // A pack expansion is no fold.
        {"(args...)", "Paren(Expand(args))"},
    });
}

// The last argument of a function type written as a call may be C's variadic ellipsis, alone or
// right after a pack's expansion: the parameter lists' Ellipsis, no fold.
TEST(FoldExpressions, VariadicEllipsisOfAFunctionType) {
    runExprRows({
        {"W<R(A......)>", "Templated(W [Call(R(Expand(A) Ellipsis()))])"},
        {"W<R(A..., ...)>", "Templated(W [Call(R(Expand(A) Ellipsis()))])"},
        {"W<R(int, ...) noexcept(N)>", "Templated(W [Call(R(int Ellipsis())) Noexcept(N)])"},
        {"sizeof(void(...))", "Sizeof(Call(void(Ellipsis())))"},
        // A fold operator before or after the ellipsis keeps it a fold.
        {"f(... + xs)", "error: 1: a fold expression requires its own parentheses"},
        {"f(xs + ... + ...)", "error: 1: a fold expression has one ellipsis"},
    });
    test::runTrees({
        {"template <typename R, typename... A> struct W<R(A......) noexcept(E)> {};",
         "Block(Struct(W [] [TemplateType(R) TemplatePack(A)] null [Call(R(Expand(A) Ellipsis())) "
         "Noexcept(E)] "
         "Block()))"},
    });
}

TEST(FoldExpressions, Refusals) {
    runExprRows({
        {"(... + ...)", "error: 1: a fold expression has one ellipsis"},
        {"f(args + ...)", "error: 1: a fold expression requires its own parentheses"},
        {"(...)", "error: 1: missing fold operand"},
        {"(... +)", "error: 1: missing fold operand"},
        {"(a + ... +)", "error: 1: missing fold operand"},
        {"(a <=> ...)", "error: 1: invalid fold operator"},
        {"(args^...)", "error: 1: invalid fold operator"},
        {"(a + ... - b)", "error: 1: binary fold operators must match"},
        {"(a + b + ...)", "error: 1: parenthesize the expression used as a fold operand"},
        {"(a^b + ...)", "error: 1: parenthesize the expression used as a fold operand"},
        {"(c ? a : b + ...)", "error: 1: parenthesize the expression used as a fold operand"},
        {"(... + -)", "error: 1: invalid fold operand"},
    });
}

TEST(FoldExpressions, LineOfTheEllipsis) {
    EXPECT_EQ(stampAt("(args +\n ...)", {}), "2/7");
    EXPECT_EQ(stampAt("(\n\n... + args)", {}), "3/7");
}

} // namespace
} // namespace vx::test
