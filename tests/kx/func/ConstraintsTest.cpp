// Requires clauses: the constraint after `requires`, accepted when it is a primary expression or an
// && and || chain of them, returned without outer parentheses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"

namespace vx {
namespace {

using K = KXParser_;

// The constraint at the start of `text` (just after its `requires`) and the unread rest after " | ",
// or "error: " and the message.
std::string constraint(const std::string& text) {
    test::Lexer l(text);
    l.p.lineComments = true;
    try {
        const cvar c = l.p.constraintExpr();
        EXPECT_TRUE(test::hashesValid(c)) << text;
        return test::treeText(c) + " | " + l.rest();
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

struct ConstraintRow {
    const char* text;
    const char* result;
};

void run(const std::vector<ConstraintRow>& rows) {
    for (const ConstraintRow& row : rows)
        EXPECT_EQ(constraint(row.text), row.result) << "constraint: " << row.text;
}

TEST(Constraints, PrimaryFormsAccepted) {
    run({
        {" C<T>", "Templated(C [T]) | "},
        {"std::integral<T>", "Templated(std::integral [T]) | "},
        {"C<T>::value", "Scope(Templated(C [T]) value) | "},
        {"N::x", "N::x | "},
        {"x", "x | "},
        {"true", "true | "},
        {"1", "1 | "},
        {"1u", "Number(\"1u\") | "},
        {"'a'", "Char(\"a\") | "},
        {"u8\"x\"", "StringLiteral([\"u8\\\"x\\\"\"]) | "},
        {"requires { x; }", "Requires([] Block(x)) | "},
        {"requires (T a) { a; }", "Requires([Var(a T)] Block(a)) | "},
    });
}

TEST(Constraints, ChainsOfPrimaryForms) {
    run({
        {"C<T> && D<T>", "Templated(C [T]) && Templated(D [T]) | "},
        // `&&` against its left operand joins too; inside template arguments it stays a reference.
        {"C<T>&& D<T> void", "Templated(C [T]) && Templated(D [T]) | void"},
        {"(C<T>&& D<T>) || E<T>", "Paren(Templated(C [T]) && Templated(D [T])) || Templated(E [T]) | "},
        {"same_as<T&&, U>&& D<T>", "Templated(same_as [Type(T 0 \"&&\") U]) && Templated(D [T]) | "},
        {"requires (T&& a) { a; }", "Requires([Var(a Type(T 0 \"&&\"))] Block(a)) | "},
        {"C<T> && D<T> || E<T>", "Templated(C [T]) && Templated(D [T]) || Templated(E [T]) | "},
        {"C<T> || D<T> && E<T>", "Templated(C [T]) || Templated(D [T]) && Templated(E [T]) | "},
        {"C<T> || (a == b)", "Templated(C [T]) || Paren(a == b) | "},
        {"requires { x; } && C<T>", "Requires([] Block(x)) && Templated(C [T]) | "},
    });
}

// The outer parentheses are dropped; inner ones stay as they are.
TEST(Constraints, ParenthesesDropped) {
    run({
        {"(a == b)", "a == b | "},
        {"(!x)", "!x | "},
        {"(sizeof(T) == 4)", "Sizeof(T) == 4 | "},
        {"(C<T> && D<T>)", "Templated(C [T]) && Templated(D [T]) | "},
        {"((a))", "Paren(a) | "},
        {"(C<T>) && (a < b)", "Paren(Templated(C [T])) && Paren(a < b) | "},
    });
}

TEST(Constraints, NonPrimaryRefused) {
    const char* message = "error: 1: parenthesize a non-primary expression in a requires clause";
    for (const char* text : {"a == b", "a < b", "!x", "-x", "a + b", "x.y", "sizeof(T) == 4", "C<T> && !x",
                             "!x && C<T>", "C<T> || a == b", "C<T> && D<T> || !x", "(a) == b"})
        EXPECT_EQ(constraint(text), message) << "constraint: " << text;
    EXPECT_EQ(constraint("\n\nC<T> && !x"),
              "error: 3: parenthesize a non-primary expression in a requires clause");
}

// The constraint ends where the declaration it constrains begins.
TEST(Constraints, EndsBeforeTheDeclaration) {
    run({
        {"C<T> void f();", "Templated(C [T]) | void f();"},
        {"C<T> && D<T> int x;", "Templated(C [T]) && Templated(D [T]) | int x;"},
        {"C<T>\nint x;", "Templated(C [T]) | \nint x;"},
        {"(a)(b)", "a | (b)"},
    });
}

// The test itself, on nodes the expression parser does not give in a requires clause: calls,
// lambdas and folds, and the table's arities.
TEST(Constraints, PrimaryTestOnNodes) {
    const auto node = [](const char* head, size_t arity) {
        cvar::vector_t args;
        for (size_t i = 0; i < arity; ++i)
            args.push_back(cvar(cvar::csym("a")));
        return cvar(cvar::cfunc(head, std::move(args)));
    };
    const auto chain = [](const char* head, cvar a, cvar b) {
        return cvar(cvar::cfunc(head, std::move(a), std::move(b)));
    };
    EXPECT_TRUE(K::primaryConstraint(cvar(cvar::csym("x"))));
    EXPECT_TRUE(K::primaryConstraint(cvar(int64_t(3))));
    EXPECT_TRUE(K::primaryConstraint(cvar()));
    EXPECT_TRUE(K::primaryConstraint(node("Lambda", 0)));
    EXPECT_TRUE(K::primaryConstraint(node("Lambda", 5)));
    EXPECT_TRUE(K::primaryConstraint(node("Fold", 3)));
    EXPECT_FALSE(K::primaryConstraint(node("Fold", 2)));
    EXPECT_FALSE(K::primaryConstraint(node("Paren", 2)));
    EXPECT_FALSE(K::primaryConstraint(node("Templated", 1)));
    EXPECT_FALSE(K::primaryConstraint(node("Call", 1)));
    EXPECT_FALSE(K::primaryConstraint(node("Not", 1)));
    EXPECT_TRUE(K::primaryConstraint(chain("Or", node("Lambda", 1), node("Fold", 3))));
    EXPECT_FALSE(K::primaryConstraint(chain("And", node("Call", 1), cvar(cvar::csym("x")))));
    EXPECT_FALSE(K::primaryConstraint(chain("And", cvar(cvar::csym("x")), node("Call", 1))));
    // An And of another arity is an operand like any other node.
    EXPECT_FALSE(K::primaryConstraint(node("And", 3)));
    // A reference is followed.
    cvar target = node("Scope", 2);
    EXPECT_TRUE(K::primaryConstraint(cvar::reference(target)));
}

// A long chain is walked without one native call per link.
TEST(Constraints, LongChain) {
    cvar c(cvar::csym("x"));
    for (int i = 0; i < 200000; ++i)
        c = cvar(cvar::cfunc("And", std::move(c), cvar::csym("y")));
    EXPECT_TRUE(K::primaryConstraint(c));
    cvar refused(cvar::cfunc("Or", cvar::cfunc("Not", cvar::csym("x")), std::move(c)));
    EXPECT_FALSE(K::primaryConstraint(refused));
    // The value model releases a node's arguments recursively: take the chain apart from the top.
    cvar rest = std::move(refused.deref().f_->args[1]);
    while (rest.isFunc("And", 2)) {
        cvar next = std::move(rest.deref().f_->args[0]);
        rest = std::move(next);
    }
}

} // namespace
} // namespace vx
