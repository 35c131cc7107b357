// Names, keywords, terminators, line indentation and the member-access lookahead.
#include "kx/KXParserTestAccess.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

using test::errorOf;
using test::Lexer;
using Mode = KXParser_::Mode;

// One terminator check: the text, the indent passed to `term`, and where the parser must stand
// afterwards. `pos` and `line` are compared in refused cases too, so they also fix how many blanks
// are skipped before the error.
struct TermCase {
    const char* text;
    uint64_t indent;
    const char* error; // null: accepted
    uint64_t pos;
    uint64_t line;
};

// The mode is a template argument of `term`, so each mode needs its own instantiation, and the
// failure text prints it as a number. `errorOf` yields "<no error>" when nothing is thrown, which
// lets one string comparison cover both outcomes.
template <Mode M> void checkTerm(const TermCase& c) {
    Lexer l(c.text);
    const std::string e = errorOf([&] { l.p.term<M>(c.indent); });
    EXPECT_EQ(e, c.error ? c.error : "<no error>") << int(M) << " '" << c.text << "'";
    EXPECT_EQ(l.pos(), c.pos) << int(M) << " '" << c.text << "'";
    EXPECT_EQ(l.line(), c.line) << int(M) << " '" << c.text << "'";
}

// These modes want a real terminator, and the end of the text does not count as one. A closing
// brace serves only at indent 0 and is left unread: " }" stops at 1, before the brace, while the
// same text at indent 4 is refused. A newline is consumed and moves the line to 2. A form feed is
// not skipped as a blank, so "\f;" fails at 0.
TEST(Names, TermFull) {
    const TermCase cases[] = {
        {" ;x", 0, nullptr, 2, 1},
        {"\t;", 0, nullptr, 2, 1},
        {"\nx", 0, nullptr, 1, 2},
        {" }", 0, nullptr, 1, 1},
        {" }", 4, "1: expected terminator", 1, 1},
        {"", 0, "1: expected terminator", 0, 1},
        {"  ", 0, "1: expected terminator", 2, 1},
        {"x", 0, "1: expected terminator", 0, 1},
        {"\f;", 0, "1: expected terminator", 0, 1},
    };
    // One table serves all three modes, so a change that makes them differ in any row needs
    // separate tables.
    for (const TermCase& c : cases) {
        checkTerm<KXParser_::NamespaceScope>(c);
        checkTerm<KXParser_::HostFunction>(c);
        checkTerm<KXParser_::GpuSwitch>(c);
    }
}

// In block modes indent 0 asks for no terminator at all: "  x" is accepted and even its blanks
// stay unread, at position 0. With indent 2 a semicolon or newline is required and consumed, and a
// closing brace is refused after the blank before it was skipped.
TEST(Names, TermNested) {
    const TermCase cases[] = {
        {"", 0, nullptr, 0, 1},
        {"  x", 0, nullptr, 0, 1},
        {" }", 0, nullptr, 0, 1},
        {" ;", 2, nullptr, 2, 1},
        {"\n", 2, nullptr, 1, 2},
        {" }", 2, "1: expected terminator", 1, 1},
        {"", 2, "1: expected terminator", 0, 1},
    };
    for (const TermCase& c : cases) {
        checkTerm<KXParser_::HostBlock>(c);
        checkTerm<KXParser_::GpuBlock>(c);
    }
}

// `pos` counts source bytes, so it can exceed the length of `name`: "A :: B" takes 6 bytes but
// gives the 4 characters "A::B".
struct NameCase {
    const char* text;
    const char* name;
    uint64_t pos;
};

// A token must be open before `name` is called, because the name extends it. The `false` argument
// withholds permission for `this`.
template <bool Qualified> void checkNames(std::initializer_list<NameCase> cases, bool kvon = false) {
    for (const NameCase& c : cases) {
        Lexer l(c.text, kvon);
        l.openToken();
        EXPECT_EQ(l.p.name<Qualified>(false), c.name) << c.text;
        EXPECT_EQ(l.pos(), c.pos) << c.text;
        // The name and everything consumed with it form the one open token.
        ASSERT_EQ(l.tokens().size(), 1u) << c.text;
        EXPECT_EQ(l.tokens()[0].length, c.pos) << c.text;
    }
}

// Dialect words such as `gpu` and `kernel`, and also `end`, are ordinary names here. Bytes above
// ASCII belong to a name, so an accented letter adds two to the position. Without qualification
// the first colon ends the name.
TEST(Names, UnqualifiedNames) {
    checkNames<false>({
        {"abc def", "abc", 3},
        {"_x9+1", "_x9", 3},
        {"caf\xC3\xA9 x", "caf\xC3\xA9", 5},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 5},
        {"gpu", "gpu", 3},
        {"kernel;", "kernel", 6},
        {"end", "end", 3},
        {"a::b", "a", 1},
    });
}

// Blanks and line breaks around `::` are consumed but dropped from the result. Blanks that no `::`
// follows stay unread, so "A::B " ends at 4. A scope with no name after it is kept, as "A:::b"
// gives "A::" and leaves ":b".
TEST(Names, QualifiedNames) {
    checkNames<true>({
        {"A::B::c;", "A::B::c", 7},
        {"A :: B", "A::B", 6},
        {"a ::\n b", "a::b", 7},
        {"A::~A()", "A::~A", 5},
        {"A:: ~A", "A::~A", 6},
        {"::x", "::x", 3},
        {"A:::b", "A::", 3},
        {"A::B ", "A::B", 4},
        {"A::B\n.c", "A::B", 4},
        {"A:b", "A", 1},
        {"std::vector<int>", "std::vector", 11},
    });
}

// A blank between a keyword and `::` separates them, since `return ::f()` is a keyword followed by
// a global name. The test is on the whole word: `constant` is no C++ keyword, so "constant ::T"
// joins into "constant::T" and ends at 12.
TEST(Names, KeywordsNeverContinueThroughScopeAcrossBlanks) {
    struct Case {
        const char* text;
        const char* name;
        uint64_t pos;
    } cases[] = {
        {"const ::T", "const", 5},   {"typename ::T::x", "typename", 8},  {"return ::f()", "return", 6},
        {"delete ::p", "delete", 6}, {"constant ::T", "constant::T", 12},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        l.openToken();
        // This overload resumes a name whose first byte is already in the token. The 0 passed next
        // is where the name starts, so the result still includes that byte.
        l.p.extendToken(1);
        EXPECT_EQ(l.p.name<true>(0, false), c.name) << c.text;
        EXPECT_EQ(l.pos(), c.pos) << c.text;
    }
}

// The text crosses three newlines inside the name, two after the first `::` and one after the
// second, so the line goes from 1 to 4. Line breaks dropped from the name must still be counted,
// or later errors would report the wrong line.
TEST(Names, QualifiedNamesCountTheLinesTheyCross) {
    Lexer l("a ::\n\n b::\nc x");
    l.openToken();
    EXPECT_EQ(l.p.name<true>(false), "a::b::c");
    EXPECT_EQ(l.line(), 4u);
    EXPECT_EQ(l.rest(), " x");
}

// With `lineMode` set, a newline ends the name even if the next line begins with `::`, and neither
// the position nor the line moves past it.
TEST(Names, IndentationBlocksEndQualifiedNamesAtTheLineEnd) {
    Lexer l("a\n::b");
    l.p.lineMode = 1;
    l.openToken();
    EXPECT_EQ(l.p.name<true>(false), "a");
    EXPECT_EQ(l.pos(), 1u);
    EXPECT_EQ(l.line(), 1u);
    // The same text with the default `lineMode` joins across the newline, which shows that the
    // flag alone makes the difference.
    Lexer braced("a\n::b");
    braced.openToken();
    EXPECT_EQ(braced.p.name<true>(false), "a::b");
    EXPECT_EQ(braced.line(), 2u);
    // Blanks on the same line still join.
    Lexer spaced("a  ::b");
    spaced.p.lineMode = 1;
    spaced.openToken();
    EXPECT_EQ(spaced.p.name<true>(false), "a::b");
}

// The second argument makes a fundamental type word end the name: "long::x" stops at 4, although
// `::` follows directly. Whole words are compared, so "mylong::x" is read to its end at 9.
TEST(Names, StopAtFundamentalTypeWords) {
    struct Case {
        const char* text;
        uint64_t start;
        const char* name;
        uint64_t pos;
    } cases[] = {
        {"unsigned long", 1, "unsigned", 8}, {"long::x", 1, "long", 4},        {"Foo::x", 1, "Foo::x", 6},
        {"const int", 1, "const", 5},        {"mylong::x", 1, "mylong::x", 9},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        l.openToken();
        l.p.extendToken(c.start);
        EXPECT_EQ(l.p.name<true>(0, true), c.name) << c.text;
        EXPECT_EQ(l.pos(), c.pos) << c.text;
    }
    // Without the flag "unsigned long" ends at the same place, because a blank joins words only
    // when `::` is involved.
    Lexer l("unsigned long");
    l.openToken();
    l.p.extendToken(1);
    EXPECT_EQ(l.p.name<true>(0, false), "unsigned");
    EXPECT_EQ(l.pos(), 8u);
}

// Leading blanks are not skipped, so " a" is refused. A leading `::` is an error only for
// unqualified names, while a single colon or a leading `~` fails in both forms.
TEST(Names, NameNeedsANameStart) {
    for (const char* text : {"", "9a", " a", "+", "::", "~A"}) {
        Lexer l(text);
        l.openToken();
        EXPECT_EQ(errorOf([&] { l.p.name<false>(false); }), "1: expected name") << text;
    }
    for (const char* text : {"", "9a", ":x", "~A"}) {
        Lexer l(text);
        l.openToken();
        EXPECT_EQ(errorOf([&] { l.p.name<true>(false); }), "1: expected name") << text;
    }
    // Without an open token the call fails with a different message, even though the text is a
    // valid name.
    Lexer l("abc");
    EXPECT_EQ(errorOf([&] { l.p.name<false>(false); }), "1: invalid token continuation");
}

// `allowThis` covers only a name that is `this` alone; "x::this" is refused even with it. The
// message gives the offending part, not the whole name, and "class::int" reports the first of its
// two keywords. Longer words that merely begin with a keyword, such as "classy", pass.
TEST(Names, KeywordsAreRefused) {
    struct Case {
        const char* text;
        bool qualified;
        bool allowThis;
        const char* error;
    } cases[] = {
        {"this", false, true, nullptr},
        {"this", false, false, "1: a C++ keyword cannot be used as a name: this"},
        {"this", true, true, nullptr},
        {"x::this", true, true, "1: a C++ keyword cannot be used as a name: this"},
        {"new", false, false, "1: a C++ keyword cannot be used as a name: new"},
        {"x::template", true, false, "1: a C++ keyword cannot be used as a name: template"},
        {"std::class", true, false, "1: a C++ keyword cannot be used as a name: class"},
        {"class::int", true, false, "1: a C++ keyword cannot be used as a name: class"},
        {"::x", true, false, nullptr},
        {"xor_eq", false, false, "1: a C++ keyword cannot be used as a name: xor_eq"},
        {"co_yield", false, false, "1: a C++ keyword cannot be used as a name: co_yield"},
        {"classy", false, false, nullptr},
        {"operatorx", false, false, nullptr},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        l.openToken();
        const std::string e =
            errorOf([&] { c.qualified ? l.p.name<true>(c.allowThis) : l.p.name<false>(c.allowThis); });
        EXPECT_EQ(e, c.error ? c.error : "<no error>") << c.text;
    }
}

// `checkName` works on a finished string without any token. An operator name may contain a
// keyword, as "X::operator new" does. Setting `kvonMode` turns the refusal off, so even
// "class::new" passes.
TEST(Names, CheckNameKeepsTheDialectWords) {
    KXParser_ p;
    for (const char* word : {"gpu", "hybrid", "kernel", "task", "device", "threadgroup", "constant", "thread",
                             "end", "operator", "operator+", "X::operator new", "override", "final"})
        EXPECT_EQ(errorOf([&] { p.checkName(word); }), "<no error>") << word;
    p.kvonMode = 1;
    EXPECT_EQ(errorOf([&] { p.checkName("class::new"); }), "<no error>");
}

// KVON names are ASCII only: the accented letter ends "ab" at 2 and cannot start a name at all.
// C++ keywords are plain names in this mode.
TEST(Names, KvonModeNames) {
    checkNames<false>({{"ab\xC3\xA9", "ab", 2}, {"true", "true", 4}, {"class", "class", 5}}, true);
    Lexer l("\xC3\xA9x", true);
    l.openToken();
    EXPECT_EQ(errorOf([&] { l.p.name<false>(false); }), "1: expected name");
}

// Operator symbols join the name only after the exact word `operator`, so "my_operator+" stops
// before the plus. In "ns::operator==(" the symbol ends before the parenthesis, at 14.
TEST(Names, OperatorNamesContinue) {
    checkNames<false>({
        {"operator+ x", "operator+", 9},
        {"operators", "operators", 9},
        {"my_operator+", "my_operator", 11},
    });
    checkNames<true>({
        {"ns::operator==(", "ns::operator==", 14},
        {"ns::my_operator", "ns::my_operator", 15},
    });
}

// The match is case-sensitive and looks at the first word alone, so "size_t long" fails although
// its second word would match. Keywords such as `typename` and `constexpr` are not type words
// here.
TEST(Names, FundamentalNames) {
    for (const char* w : {"signed", "unsigned", "short", "long", "int", "char", "double", "float", "bool",
                          "void", "wchar_t", "char8_t", "char16_t", "char32_t", "auto", "const", "volatile"})
        EXPECT_TRUE(KXParser_::fundamentalName(w)) << w;
    // A combined type name is tested by its first word.
    for (const char* w : {"long long", "long double", "signed char"})
        EXPECT_TRUE(KXParser_::fundamentalName(w)) << w;
    for (const char* w : {"", "size_t", "Int", "typename", "constexpr", "size_t long"})
        EXPECT_FALSE(KXParser_::fundamentalName(w)) << w;
}

// A name lives in one token, so it shares the token's limit: 65535 bytes fit and one more throws.
TEST(Names, LongNamesHitTheTokenLimit) {
    Lexer l(std::string(65535, 'a') + " ");
    l.openToken();
    EXPECT_EQ(l.p.name<false>(false).size(), 65535u);
    Lexer longer(std::string(65536, 'a'));
    longer.openToken();
    EXPECT_EQ(errorOf([&] { longer.p.name<false>(false); }), "1: token exceeds 65535 bytes");
}

// The indent belongs to the whole line, so any offset within it gives the same answer, and a tab
// counts as one. In this text the first newline is at 4, the empty line at 5, the blank line at 6
// and 7, and the `y` at 13.
TEST(Names, LineIndent) {
    const std::string text = "\t\t x\n\n  \n    y";
    Lexer l(text);
    EXPECT_EQ(l.p.lineIndent(3), 3u);
    EXPECT_EQ(l.p.lineIndent(0), 3u);
    EXPECT_EQ(l.p.lineIndent(4), 3u); // the newline ends the line it belongs to
    EXPECT_EQ(l.p.lineIndent(5), 0u); // an empty line
    EXPECT_EQ(l.p.lineIndent(7), 2u); // blanks to the end of the line
    EXPECT_EQ(l.p.lineIndent(text.size() - 1), 4u);
    Lexer trailing("x\n");
    EXPECT_EQ(trailing.p.lineIndent(2), 0u); // a line start at the end of the text
    Lexer blanks("x\n  ");
    EXPECT_EQ(blanks.p.lineIndent(3), 2u);
}

// The lookahead skips blanks and newlines, then wants `::`, `->` or a point that a name follows,
// so ". 1" and ".." fail. The two characters of `::` or `->` must touch. Nothing is consumed in
// either outcome.
TEST(Names, MemberAhead) {
    struct Case {
        const char* text;
        bool ahead;
    } cases[] = {
        {"\n  .size", true}, {"::x", true},  {"->f", true},  {" . \n y", true}, {".\xC3\xA9", true},
        {"..", false},       {". 1", false}, {": :", false}, {"- >", false},    {"", false},
        {"  ", false},       {".", false},   {"x", false},   {"(", false},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        EXPECT_EQ(l.p.memberAhead(0), c.ahead) << c.text;
        EXPECT_EQ(l.pos(), 0u);
    }
    // Bytes above ASCII do not start a name in KVON mode, so the same point is no member access
    // here.
    Lexer kvon(".\xC3\xA9", true);
    EXPECT_FALSE(kvon.p.memberAhead(0));
}

} // namespace
} // namespace vx
