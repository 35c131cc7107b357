// Operator-function names, the template-argument lookahead and the pointer-operator test.
#include "kx/KXParserTestAccess.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

using test::errorOf;
using test::Lexer;

// One row gives a text that is read from its start. Comparing the unread remainder as well as the
// name fixes where the name ends, not only how it is spelled.
struct OperatorCase {
    const char* text; // begins with the word operator (or a qualified name ending in it)
    const char* name;
    const char* rest; // what is left after the name
};

void checkOperators(std::initializer_list<OperatorCase> cases) {
    for (const OperatorCase& c : cases) {
        Lexer l(c.text);
        l.openToken();
        EXPECT_EQ(l.p.name<true>(false), c.name) << c.text;
        EXPECT_EQ(l.rest(), c.rest) << c.text;
    }
}

// The longest spelling wins, so <=> is not cut to <= and ->* is not cut to ->. Blanks and line
// breaks before the symbol are dropped from the name, while the blank after it in "operator~ x"
// stays unread.
TEST(OperatorNames, Spellings) {
    checkOperators({
        {"operator+=", "operator+=", ""},
        {"operator +=", "operator+=", ""},
        {"operator\n+=", "operator+=", ""},
        {"operator<=>", "operator<=>", ""},
        {"operator<=", "operator<=", ""},
        {"operator<<=", "operator<<=", ""},
        {"operator->*", "operator->*", ""},
        {"operator->", "operator->", ""},
        {"operator,", "operator,", ""},
        {"operator!", "operator!", ""},
        {"operator~ x", "operator~", " x"},
        {"X::operator=", "X::operator=", ""},
    });
}

// A word form gives the name of its symbol. The word must match whole: in "operator andx" no
// operator is found, so the name ends after operator.
TEST(OperatorNames, AlternativeTokens) {
    checkOperators({
        {"operator and_eq", "operator&=", ""},
        {"operator bitor", "operator|", ""},
        {"operator and", "operator&&", ""},
        {"operator not_eq", "operator!=", ""},
        {"operator compl", "operator~", ""},
        {"operator andx", "operator", " andx"},
    });
}

// Brackets join new and delete even across blanks and line breaks, but after co_await they are
// left in the rest.
TEST(OperatorNames, AllocationAndAwait) {
    checkOperators({
        {"operator new", "operator new", ""},
        {"operator new [ ]", "operator new[]", ""},
        {"operator delete[]", "operator delete[]", ""},
        {"operator delete\n[\n]", "operator delete[]", ""},
        {"operator co_await", "operator co_await", ""},
        {"operator co_await []", "operator co_await", " []"},
        {"X::operator new", "X::operator new", ""},
    });
    Lexer l("operator new[x");
    l.openToken();
    EXPECT_EQ(errorOf([&] { l.p.name<false>(false); }), "1: expected closing allocation operator bracket");
}

TEST(OperatorNames, CallAndSubscript) {
    checkOperators({
        {"operator ( )", "operator()", ""},
        {"operator()(int)", "operator()", "(int)"},
        {"operator [ ]", "operator[]", ""},
        {"operator[](", "operator[]", "("},
    });
}

TEST(OperatorNames, LiteralOperators) {
    checkOperators({
        {"operator \"\" _km", "operator\"\"_km", ""},
        {"operator\"\"_km(", "operator\"\"_km", "("},
    });
    Lexer quoted("operator \"x\"");
    quoted.openToken();
    EXPECT_EQ(errorOf([&] { quoted.p.name<false>(false); }),
              "1: a literal operator requires an empty string");
    Lexer keyword("operator \"\" if");
    keyword.openToken();
    EXPECT_EQ(errorOf([&] { keyword.p.name<false>(false); }),
              "1: a C++ keyword cannot be used as a name: if");
}

// The type is left unread. The blank before a word stays in the rest, while the blank before :: is
// consumed: " int" against "::T".
TEST(OperatorNames, ConversionFunctionsStopBeforeTheType) {
    checkOperators({
        {"operator int", "operator", " int"},
        {"X::operator bool", "X::operator", " bool"},
        {"operator", "operator", ""},
        // `operator` is no qualifier: the `::` begins the conversion type.
        {"operator ::T", "operator", "::T"},
        {"operator::T", "operator", "::T"},
        {"X::operator ::T", "X::operator", "::T"},
    });
}

// Blanks after the name are consumed only when a parenthesis follows. A run of symbols that is no
// C++ operator, such as @@, is taken as a name too.
TEST(OperatorNames, TailMovesOntoAFollowingParenthesis) {
    checkOperators({
        {"operator== (", "operator==", "("},
        {"operator== x", "operator==", " x"},
        {"operator new (size_t)", "operator new", "(size_t)"},
        {"operator @@ (", "operator@@", "("},
    });
    Lexer l("operator==\n\n(a)");
    l.openToken();
    EXPECT_EQ(l.p.name<false>(false), "operator==");
    EXPECT_EQ(l.line(), 3u);
    // The blanks before the parenthesis are not part of the name's token.
    EXPECT_EQ(l.tokens()[0].length, 10);
}

TEST(OperatorNames, TokenCoversTheOperator) {
    Lexer l("operator +=;");
    l.openToken();
    l.p.name<false>(false);
    ASSERT_EQ(l.tokens().size(), 1u);
    // Eight letters, one blank and two symbols make 11: the token spans the source text, blank
    // included, though the name drops it.
    EXPECT_EQ(l.tokens()[0].length, 11);
}

struct TemplateCase {
    const char* text; // the '<' is the first '<' of the text
    bool relaxed;
    bool result;
};

// In the strict reading the layout decides: "a<b>c" passes and "a < b > c" does not, yet "a < int
// > c" does. A > in parentheses, in quotes or in -> closes nothing. A line break is accepted after
// < or a comma, but not after b.
TEST(OperatorNames, TemplateAhead) {
    const TemplateCase cases[] = {
        {"a<b>c", false, true},         {"a < b > c", false, false}, {"a < int > c", false, true},
        {"vector<int> x", false, true}, {"a<b", false, false},       {"a<b>=c", false, false},
        {"a<<b", false, false},         {"a<=b", false, false},      {"a<", false, false},
        {"f<(a>b)>(x)", false, true},   {"a<b;", false, false},      {"a<\"x>\">", false, true},
        {"a<'>'>", false, true},        {"a<\"x>", false, false},    {"f < a > (b)", false, false},
        {"f<a>(b)", false, true},       {"f<a> (b)", false, true},   {"f < int > (b)", false, true},
        {"a<b>", false, true},          {"a<b>;", false, true},      {"a<b>::c", false, true},
        {"a<b> = c", false, false},     {"a<b>*c", false, false},    {"a<b->c>d", false, true},
        {"a<b<c>>d", false, true},      {"a<b{}>", false, false},    {"a<[x]>y", false, true},
        {"a<b /* c */>", false, false}, {"a< b > c", true, true},    {"a<b> = c", true, true},
        {"a<b,\nc>d", false, true},     {"a<b\nc>d", false, false},  {"a<b\nc>d", true, true},
        {"a<int\n>c", false, true},     {"a<b\n>c", false, false},   {"a<\nb>c", false, true},
    };
    for (const TemplateCase& c : cases) {
        Lexer l(c.text);
        const uint64_t lt = l.text.find('<');
        EXPECT_EQ(l.p.templateAhead(lt, c.relaxed, nullptr), c.result) << c.text << " relaxed " << c.relaxed;
        // The lookahead moves nothing and records no token, so the text can still be read either
        // way after it.
        EXPECT_EQ(l.pos(), 0u);
        EXPECT_TRUE(l.tokens().empty());
    }
}

TEST(OperatorNames, TemplateAheadReportsTheEndEvenWhenFalse) {
    Lexer l("x a < b > c");
    uint64_t end = 0;
    // The < is at offset 4 and the > at 8, so end becomes 9, one past the closing bracket, even
    // though the answer is false.
    EXPECT_FALSE(l.p.templateAhead(4, false, &end));
    EXPECT_EQ(end, 9u);
    Lexer open("a<b");
    // 77 is a marker: when no closing bracket is found, end must not be written.
    end = 77;
    EXPECT_FALSE(open.p.templateAhead(1, false, &end));
    EXPECT_EQ(end, 77u);
    EXPECT_FALSE(open.p.templateAhead(0, false, &end));
}

// A quote between digits must not open a character literal, or the > after it would be swallowed.
// The 8 of u8 must not count as such a digit, since u8'x' is a literal. In "a<x'>b" the quote is
// no separator either.
TEST(OperatorNames, TemplateAheadReadsDigitSeparators) {
    const TemplateCase cases[] = {
        {"a<1'000>b", false, true},   {"std::array<int, 1'000> x", false, true},
        {"a<0xFF'FF>b", false, true}, {"a<'x'>b", false, true},
        {"a<u8'x'>b", false, true},   {"a<x'>b", false, false},
    };
    for (const TemplateCase& c : cases) {
        Lexer l(c.text);
        EXPECT_EQ(l.p.templateAhead(l.text.find('<'), c.relaxed, nullptr), c.result) << c.text;
    }
}

TEST(OperatorNames, PointerOperatorOnlyInsideCppRanges) {
    const std::string text = "& x";
    {
        Lexer l(text);
        EXPECT_FALSE(l.p.cppPointerOperator(false));
    }
    // What follows decides: a name or an opening parenthesis passes; a closing bracket, a comma or
    // the end of the text does not. const is refused only as a whole word, so constant passes.
    struct Case {
        const char* text;
        bool result;
    } cases[] = {
        {"& x", true},      {"&&x", true},         {"& & x", true}, {"&)", false},   {"&>", false},
        {"& const", false}, {"&&volatile", false}, {"&", false},    {"&&", false},   {"& ,", false},
        {"&;", false},      {"&=", false},         {"&]", false},   {"& (x)", true}, {"& constant", true},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        // The context is not handed to the parser. It acts while it is in scope, so it must be
        // built before the call and outlive it.
        detail::CppTokenContext context(l.text.data(), {{0, l.text.size()}});
        EXPECT_EQ(l.p.cppPointerOperator(false), c.result) << c.text;
        EXPECT_FALSE(l.p.cppPointerOperator(true)) << c.text;
    }
    // A context of the text whose ranges leave out the position.
    Lexer l("x & y");
    l.at(2);
    // The & at offset 2 falls into the gap: the end of a range is exclusive, so {0, 2} stops just
    // before it.
    detail::CppTokenContext context(l.text.data(), {{0, 2}, {3, 5}});
    EXPECT_FALSE(l.p.cppPointerOperator(false));
}

} // namespace
} // namespace vx
