// Concept definitions at namespace scope: the Concept node, the template head it takes over from the
// scope loop, the refusals and the tokens it records.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "support/ErrorOf.h"

namespace vx {
namespace {

using K = KXParser_;

TEST(Concepts, Definitions) {
    test::runTrees({
        {"concept K = true;", "Block(Concept(K null true))"},
        {"concept A::B::K = C<T>;", "Block(Concept(A::B::K null Templated(C [T])))"},
        // No primary check: any expression is the constraint.
        {"concept K = sizeof(T) == 4 && !x;", "Block(Concept(K null Sizeof(T) == 4 && !x))"},
        {"concept K = (C<T>);", "Block(Concept(K null Paren(Templated(C [T]))))"},
        {"concept K = requires { x; } && C<T>;",
         "Block(Concept(K null Requires([] Block(x)) && Templated(C [T])))"},
        // Blanks, newlines and comments around the parts.
        {"concept /* a */ K\n  =\n  true // b\n  ;", "Block(Concept(K null true))"},
        {"concept K = true; concept L = false;", "Block(Concept(K null true) Concept(L null false))"},
    });
}

TEST(Concepts, Refusals) {
    test::runErrors({
        // The semicolon is required: a newline does not end the definition.
        {"concept K = true\n", "2: expected: ;"},
        {"concept K = true\nconcept L = true;", "2: expected: ;"},
        {"concept K = true", "1: expected: ;"},
        {"concept K true;", "1: expected: ="},
        {"concept K;", "1: expected: ="},
        {"concept = true;", "1: expected name"},
        {"concept int = true;", "1: a C++ keyword cannot be used as a name: int"},
        {"concept K = ;", "1: parse error"},
        {"static concept K = true;", "1: flags not allowed on concept definition"},
    });
}

// The template head pending in the scope loop moves into the node; nothing stays pending for the
// next item.
TEST(Concepts, TakesThePendingTemplateHead) {
    test::Lexer l("concept K = C<T>;\nstatic_assert(x);");
    l.p.lineComments = true;
    cvar heads(cvar::vector_t{cvar(cvar::cfunc("TemplatePack", cvar::csym("T")))});
    const cvar::cfunc body = l.p.scope<K::NamespaceScope, false>(0, 0, cstr(), std::move(heads), cvar(), {});
    EXPECT_EQ(test::treeText(cvar(body)),
              "Block(Concept(K [TemplatePack(T)] Templated(C [T])) StaticAssert(x))");
}

TEST(Concepts, DirectCallMovesTheTemplateParameters) {
    test::Lexer l(" K = true; rest");
    l.p.lineComments = true;
    cvar heads(cvar::vector_t{cvar(cvar::csym("T"))});
    const cvar::cfunc node = l.p.conceptDef(heads);
    EXPECT_TRUE(test::hashesValid(cvar(node)));
    EXPECT_EQ(test::treeText(cvar(node)), "Concept(K [T] true)");
    EXPECT_TRUE(heads.isNull());
    EXPECT_EQ(l.rest(), " rest");
}

// The token of the defined name and the keywords and punctuator of its requirements.
TEST(Concepts, Tokens) {
    const std::string source = "concept A::K = requires { {x} noexcept -> C; requires B; };";
    KXParser parser;
    parser.parse(cstr(source));
    const auto tokenAt = [&](size_t start) {
        for (const KXParser::Token& t : parser.tokens())
            if (t.start() == start) return std::to_string(t.kind()) + "+" + std::to_string(t.length);
        return std::string("none");
    };
    EXPECT_EQ(tokenAt(source.find("A::K")), "6+4");
    EXPECT_EQ(tokenAt(source.find("requires")), "8+8");
    EXPECT_EQ(tokenAt(source.find("noexcept")), "8+8");
    EXPECT_EQ(tokenAt(source.find("->")), "1+2");
    EXPECT_EQ(tokenAt(source.rfind("requires")), "8+8");
}

} // namespace
} // namespace vx
