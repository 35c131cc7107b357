// Template and generic parameter heads: their parameter nodes through the public parse, the requires
// clause after the list, the nesting limit, the refusals, and the positions on the nodes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vx/cLimits.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"

namespace vx {
namespace {

using test::runErrors;
using test::runTrees;

// "class" and "typename" give the same node. A missing name is dropped when nothing follows it, as
// in TemplateType(), but holds its place as null before a default, as in TemplateType(null int).
// In "A<B<int>>>" the first two ">" close the argument lists and the third closes the head. A
// single head puts its bare list on the declaration, while two heads are wrapped in TemplateHeads.
TEST(TemplateHeads, TypeParameters) {
    runTrees({
        {"template <class T> int v;", "Block(Var(v int {|} [TemplateType(T)]))"},
        {"template <typename T> int v;", "Block(Var(v int {|} [TemplateType(T)]))"},
        {"template <class, typename T = int, class ... Ts> int v;",
         "Block(Var(v int {|} [TemplateType() TemplateType(T int) TemplatePack(Ts)]))"},
        {"template <class = int> int v;", "Block(Var(v int {|} [TemplateType(null int)]))"},
        {"template <class ...> int v;", "Block(Var(v int {|} [TemplatePack()]))"},
        {"template <typename..., int> int v;", "Block(Var(v int {|} [TemplatePack() Var(int)]))"},
        {"template <class T = A<B<int>>> int v;",
         "Block(Var(v int {|} [TemplateType(T Templated(A [Templated(B [int])]))]))"},
        {"template <>\nint v;", "Block(Var(v int {|} []))"},
        {"template <\n  class T, // first\n  int N\n> int v;",
         "Block(Var(v int {|} [TemplateType(T) Var(N int)]))"},
        {"template <class T> template <class U> int v;",
         "Block(Var(v int {|} TemplateHeads(TemplateHead([TemplateType(T)] null) "
         "TemplateHead([TemplateType(U)] null))))"},
    });
}

// A parameter without a default is a Var and one with a default is a VarSet, both with the name
// before the type. TemplatePack turns this round: "int... N" gives TemplatePack(int N), and an
// unnamed one keeps null in second place. "Integral T" without auto reads as a variable T of type
// Integral.
TEST(TemplateHeads, NonTypeParameters) {
    // Attributes before the type and after the name end up in one flag, in source order, so "[[a]]
    // int... N [[b]]" lists a, then b; an empty "[[]]" still leaves an empty Attributes flag. The
    // default "(3 > 2)" needs its parentheses, as a bare ">" would close the head.
    runTrees({
        {"template <class T, int N = 3> T g(int* p);",
         "Block(FuncDecl(g(Var(p Type(int 0 \"*\"))) T {|} [TemplateType(T) VarSet(N int 3)] null []))"},
        {"template <int N = 3, auto ... Vs> int v;",
         "Block(Var(v int {|} [VarSet(N int 3) TemplatePack(auto Vs)]))"},
        {"template <int> int v;", "Block(Var(v int {|} [Var(int)]))"},
        {"template <int = 1> int v;", "Block(Var(v int {|} [VarSet(null int 1)]))"},
        {"template <int...> int v;", "Block(Var(v int {|} [TemplatePack(int null)]))"},
        {"template <class T, T... V> int v;", "Block(Var(v int {|} [TemplateType(T) TemplatePack(T V)]))"},
        // A pack inside the declarator comes back as Expand, which the node drops.
        {"template <int (&...N)[2]> int v;",
         "Block(Var(v int {|} [TemplatePack(Type(ArrayType(int 2) 0 \"&\") N)]))"},
        {"template <const char* S> int v;", "Block(Var(v int {|} [Var(S Type(char 1 \"*\"))]))"},
        {"template <Integral auto N> int v;",
         "Block(Var(v int {|} [Var(N ConstrainedType(Integral auto))]))"},
        {"template <Integral T> int v;", "Block(Var(v int {|} [Var(T Integral)]))"},
        {"template <int N = (3 > 2)> int v;", "Block(Var(v int {|} [VarSet(N int Paren(3 > 2))]))"},
        {"template <[[a]] int N> int v;",
         "Block(Var(v int {|} [Var(N int {|Attributes([Attribute(a none)])})]))"},
        {"template <int N [[a]], int M> int v;",
         "Block(Var(v int {|} [Var(N int {|Attributes([Attribute(a none)])}) Var(M int)]))"},
        {"template <[[a]] int... N [[b]]> int v;",
         "Block(Var(v int {|} [TemplatePack(int N {|Attributes([Attribute(a none) Attribute(b none)])})]))"},
        {"template <[[]] int N = 2> int v;", "Block(Var(v int {|} [VarSet(N int {|Attributes([])} 2)]))"},
        // `typename` before a qualified or templated name is the type of a non-type parameter.
        {"template <class T, typename E<T>::type* = nullptr> int v;",
         "Block(Var(v int {|} [TemplateType(T) VarSet(null Type(Typename(Scope(Templated(E [T]) type)) 0 "
         "\"*\") "
         "nullptr)]))"},
        {"template <typename E::type N = 0> int v;", "Block(Var(v int {|} [VarSet(N Typename(E::type) 0)]))"},
        {"template <typename E :: type> int v;", "Block(Var(v int {|} [Var(Typename(E::type))]))"},
        // A plain name after `typename` stays a type parameter, a templated look-alike included.
        {"template <typename T, typename U = E<T>> int v;",
         "Block(Var(v int {|} [TemplateType(T) TemplateType(U Templated(E [T]))]))"},
    });
}

// The node's arguments are the name, the inner list, the inner requires clause or null, the flags,
// and last the default if there is one. The key "typename" is kept as a flag, while "class" leaves
// none. In the last row W is the outer parameter, and its list holds an unnamed one whose own list
// is [Var(int)].
TEST(TemplateHeads, TemplateTemplateParameters) {
    runTrees({
        {"template <template <class> typename ... C> int v;",
         "Block(Var(v int {|} [TemplateTemplate(C [TemplateType()] null {|pack typename})]))"},
        {"template <template <class> class C = std::vector> int v;",
         "Block(Var(v int {|} [TemplateTemplate(C [TemplateType()] null {|} std::vector)]))"},
        {"template <template <class...> class... Cs = X> int v;",
         "Block(Var(v int {|} [TemplateTemplate(Cs [TemplatePack()] null {|pack} X)]))"},
        {"template <template <class T> requires C<T> class> int v;",
         "Block(Var(v int {|} [TemplateTemplate(null [TemplateType(T)] Templated(C [T]) {|})]))"},
        {"template <template <template <int> class> class W> int v;",
         "Block(Var(v int {|} [TemplateTemplate(W [TemplateTemplate(null [Var(int)] null {|})] null {|})]))"},
    });
}

// The clause of a head becomes the TemplateRequires flag of the declaration, unlike that of a
// template-template parameter, which is an argument of its node. It takes in "&&" and ends where
// the constraint expression can go no further: in "C<T> int v" it stops before "int".
TEST(TemplateHeads, RequiresClauses) {
    runTrees({
        {"template <class T> requires C<T> int v;",
         "Block(Var(v int {|TemplateRequires(Templated(C [T]))} [TemplateType(T)]))"},
        {"template <class T>\nrequires C<T> && D<T> int v;",
         "Block(Var(v int {|TemplateRequires(Templated(C [T]) && Templated(D [T]))} [TemplateType(T)]))"},
        // An empty generic list reads the clause; an empty template list leaves it.
        {"generic <> requires C int v;", "Block(Var(v int {|TemplateRequires(C)} []))"},
        // Without a clause, what follows the head stays for the scope.
        {"template <class T> /* c */ int v;", "Block(Comment(\" c \") Var(v int {|} [TemplateType(T)]))"},
    });
}

// Two names in a row are a type and its variable, and a name on its own is a type parameter. The
// first row traces this without a comma: T and U make the variable U of type T, 4 is its default,
// and V, followed by ">", is a type parameter. A default after a lone name, as in "X = int", keeps
// it a type parameter.
TEST(TemplateHeads, GenericHeads) {
    runTrees({
        {"generic <T U = 4 V> int v;", "Block(Var(v int {|} [VarSet(U T 4) TemplateType(V)]))"},
        {"generic <T, ns::Kind k> int v;", "Block(Var(v int {|} [TemplateType(T) Var(k ns::Kind)]))"},
        {"generic <T U, V W = 3, X = int> int v;",
         "Block(Var(v int {|} [Var(U T) VarSet(W V 3) TemplateType(X int)]))"},
        {"generic < > int v;", "Block(Var(v int {|} []))"},
    });
}

// A text that ends inside a head gives "unexpected EOF" on its last line, whatever was due next;
// the messages about names and separators need a wrong character to be there. Attributes before a
// type parameter are refused on the line of the parameter, 2 in the split row, not on that of the
// attribute. "int... N = 3" has a message for its default, while "class... T = int" just fails to
// find a separator at the "=".
TEST(TemplateHeads, Refusals) {
    runErrors({
        {"template <[[a]] class T> int v;", "1: attributes cannot precede a template type parameter"},
        {"template <[[a]] typename T> int v;", "1: attributes cannot precede a template type parameter"},
        {"template <[[a]]\ntemplate <class> class T> int v;",
         "2: attributes cannot precede a template type parameter"},
        {"template <template <> class C> int v;", "1: a template-template parameter list cannot be empty"},
        {"template <template <class> C> int v;",
         "1: expected class or typename in a template-template parameter"},
        {"template <int... N = 3> int v;", "1: a template parameter pack cannot have a default argument"},
        {"template <int (&...N) = 3> int v;", "1: a template parameter pack cannot have a default argument"},
        {"template <class... T = int> int v;", "1: expected ',' or '>' after template parameter"},
        {"template <class T; int v;", "1: expected ',' or '>' after template parameter"},
        {"template <class T int> int v;", "1: expected ',' or '>' after template parameter"},
        {"template <class 3> int v;", "1: expected name"},
        {"generic <T; int v;", "1: expected name"},
        // A head that the text cuts off.
        {"template <", "1: unexpected EOF"},
        {"template <class T,\n", "2: unexpected EOF"},
        {"template <class T", "1: unexpected EOF"},
        {"template <class T =", "1: unexpected EOF"},
        {"template <int", "1: unexpected EOF"},
        {"template <int... N", "1: unexpected EOF"},
        {"template <int N = ", "1: unexpected EOF"},
        {"template <class...", "1: unexpected EOF"},
        {"template <template <class> ", "1: unexpected EOF"},
        {"generic <", "1: unexpected EOF"},
        {"generic <T U,", "1: unexpected EOF"},
        {"generic <T U =", "1: unexpected EOF"},
        // A complete head without its declaration.
        {"template <class T>", "1: template definition not allowed here"},
    });
}

// `depth` template parameter lists, each but the innermost holding a template-template parameter.
std::string nestedHead(uint64_t depth) {
    // For depth 1 the result is "template <class> int v;" and for depth 2 "template <template
    // <class> class> int v;". The innermost "class" is an unnamed type parameter.
    std::string inner = "class";
    // Counting starts at 1 because the return adds the outermost list itself.
    for (uint64_t i = 1; i < depth; ++i)
        inner = "template <" + inner + "> class";
    return "template <" + inner + "> int v;";
}

// The limit itself must still parse, and one level more must be refused.
TEST(TemplateHeads, NestingLimit) {
    const std::string deepest = nestedHead(cMaxTemplateDepth);
    // Only the start of the text is compared, since rfind from position 0 matches nowhere else.
    // The null is the missing name of the outermost template-template parameter.
    EXPECT_EQ(test::parsedTree(deepest).rfind("Block(Var(v int {|} [TemplateTemplate(null [", 0), 0u);
    EXPECT_EQ(test::parseError(nestedHead(cMaxTemplateDepth + 1)),
              "1: template parameter nesting limit exceeded");

    // The count is back where it was after a success and after a failure.
    for (const char* text : {"<template <class> class C>", "<template <class> C>", "<class T"}) {
        // The three texts make the routine end in different ways: the first succeeds, the second
        // fails inside the parameter for want of a class key, and the third runs out of text.
        test::Lexer lexer(text);
        // Starting from 5 tells a count that is restored from one that is merely reset to zero.
        lexer.p.templateDepth = 5;
        cvar constraint;
        try {
            lexer.p.templateDef(constraint);
        } catch (const CError&) {
        }
        // This is checked whether or not the call threw, so the count must be lowered on the error
        // path too. Otherwise each failed head would use up part of the limit for the next one.
        EXPECT_EQ(lexer.p.templateDepth, 5u) << text;
    }
    // Cutting the 8 letters of "template" leaves the text where the routine takes over, at the
    // blank before "<".
    test::Lexer full(nestedHead(2).substr(8));
    // One level is left: the outer list uses it, and the inner list goes over the limit.
    full.p.templateDepth = cMaxTemplateDepth - 1;
    cvar constraint;
    EXPECT_EQ(test::errorOf([&] { full.p.templateDef(constraint); }),
              "1: template parameter nesting limit exceeded");
    // The refusal at the inner list must also undo the level that the outer list had taken.
    EXPECT_EQ(full.p.templateDepth, cMaxTemplateDepth - 1);
}

// The routines directly: where they leave the position, the constraint out-parameter, the tokens.
TEST(TemplateHeads, PositionsAndConstraint) {
    {
        // A blank before "<" is skipped. Reading the clause also takes the blank after it, so the
        // rest begins directly with "int".
        test::Lexer lexer(" <class T> requires C<T> int");
        cvar constraint;
        const cvar list = lexer.p.templateDef(constraint);
        EXPECT_EQ(test::treeText(list), "[TemplateType(T)]");
        EXPECT_EQ(test::treeText(constraint), "Templated(C [T])");
        EXPECT_EQ(lexer.rest(), "int");
    }
    {
        // "<>" returns at once: a requires after it is not read, and the constraint stays as it was.
        test::Lexer lexer("<> requires C");
        // A value set beforehand shows whether the routine writes to it. A caller that reuses the
        // variable would see the old constraint after "<>", so it has to start from a fresh one.
        cvar constraint(cvar::csym("kept"));
        EXPECT_EQ(test::treeText(lexer.p.templateDef(constraint)), "[]");
        EXPECT_EQ(test::treeText(constraint), "kept");
        EXPECT_EQ(lexer.rest(), " requires C");
    }
    {
        // No clause: the position stays after ">", before the newline.
        test::Lexer lexer("<class T>\nint");
        cvar constraint;
        lexer.p.templateDef(constraint);
        EXPECT_TRUE(constraint.isNull());
        EXPECT_EQ(lexer.rest(), "\nint");
        EXPECT_EQ(lexer.line(), 1u);
    }
    {
        // Both routines insist on "<" themselves. The second call goes on with the same lexer
        // after the first has failed.
        test::Lexer lexer("class T>");
        cvar constraint;
        EXPECT_EQ(test::errorOf([&] { lexer.p.templateDef(constraint); }), "1: expected: <");
        EXPECT_EQ(test::errorOf([&] { lexer.p.genericDef(constraint); }), "1: expected: <");
    }
    {
        // Keywords are tokens of kind 8, "..." of kind 1, parameter names of kind 6.
        test::Lexer lexer("<class... Ts>");
        cvar constraint;
        lexer.p.templateDef(constraint);
        // Each entry reads kind@offset+length: "class" starts at offset 1 with 5 characters, "..."
        // at 6 with 3, and "Ts" at 10 with 2. The angle brackets leave no tokens.
        EXPECT_EQ(test::tokensOf(lexer.tokens()), "8@1+5 1@6+3 6@10+2");
    }
}

TEST(TemplateHeads, Stamps) {
    constexpr uint16_t fileId = 9;
    // The line and file are read from the finished nodes, so the file id has to be set before the
    // head is read.
    const auto stamped = [&](const std::string& text, bool generic) {
        test::Lexer lexer(text);
        lexer.p.fileId = fileId;
        cvar constraint;
        return generic ? lexer.p.genericDef(constraint) : lexer.p.templateDef(constraint);
    };
    // The non-type parameter is stamped with the line of its declaration, 3, and not that of its
    // attribute, 2. The template-template parameter gets 4, where its "template" stands, though
    // its name is on 5. The plain type parameter carries no line, which shows as 0.
    const cvar list = stamped("<class T,\n  [[a]]\n  int N,\n  template <class>\n  class C>", false);
    const cvar::vector_t& parameters = list.asVector();
    ASSERT_EQ(parameters.size(), 3u);
    EXPECT_EQ(parameters[0].line_, 0u);
    EXPECT_EQ(parameters[1].deref().line_, 3u);
    EXPECT_EQ(parameters[1].deref().fileId_, fileId);
    EXPECT_EQ(parameters[2].deref().line_, 4u);

    const cvar generic = stamped("<T,\n Kind k = 1,\n U>", true);
    const cvar::vector_t& items = generic.asVector();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].deref().line_, 0u);
    EXPECT_EQ(items[1].deref().line_, 0u);
    EXPECT_EQ(test::argsOf(items[1])[0].deref().line_, 2u);
    EXPECT_EQ(test::argsOf(items[1])[0].deref().fileId_, fileId);

    // With line comments on nothing is stamped.
    test::Lexer lexer("<\nint N>");
    // N stands on the second line, so a stamp would show as 2 here and cannot be mistaken for the
    // 0 of a node without one.
    lexer.p.lineComments = true;
    cvar constraint;
    EXPECT_EQ(lexer.p.templateDef(constraint).asVector()[0].deref().line_, 0u);
}

} // namespace
} // namespace vx
