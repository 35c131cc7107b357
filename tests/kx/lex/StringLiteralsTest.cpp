// String and character literals as tree values (joined pieces, spelled nodes, the cHash suffix,
// required string literals) and the KVON string grammar.
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

using test::argsOf;
using test::errorOf;
using test::Lexer;
using test::textOf;
using Range = detail::CppTokenContext::Range;

// The spellings held by a StringLiteral node.
std::vector<std::string> partsOf(const cvar& literal) {
    EXPECT_TRUE(literal.isFunc("StringLiteral", 1));
    std::vector<std::string> parts;
    for (const cvar& part : argsOf(literal)[0].asVector())
        parts.push_back(textOf(part));
    return parts;
}

TEST(StringLiterals, PlainLiteralIsDeclined) {
    const char* plain[] = {"\"abc\" + 1",         "'a'",   "'\\n'", "'\\0'", "\"a\" \"b\"",
                           "\"\\n\\101\\u0041\"", "\"a\"#"};
    for (const char* text : plain) {
        Lexer l(text);
        cvar out(7);
        EXPECT_FALSE(l.p.quotedLiteral(out, false, nullptr)) << text;
        EXPECT_EQ(out, cvar(7)) << text;
        EXPECT_EQ(l.pos(), 0u) << text;
        EXPECT_TRUE(l.tokens().empty()) << text;
    }
    const char* none[] = {"x", "R'a'", "\"\"\"block\"\"\"", ""};
    for (const char* text : none) {
        Lexer l(text);
        cvar out;
        EXPECT_FALSE(l.p.quotedLiteral(out, true, nullptr)) << text;
        EXPECT_TRUE(out.isNull()) << text;
    }
}

TEST(StringLiterals, SpellingErrorsOfDeclinedLiterals) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"\"\\u12\"", "1: invalid Unicode escape"},
        {"\"\\uDE00\"", "1: unpaired low Unicode surrogate"},
        {"\"a\" \"\\uD83D\"", "1: expected low Unicode surrogate"},
        {"\"a\" /* open", "1: unterminated block comment"},
        {"\"a\" \"b", "1: unterminated quoted literal"},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        cvar out;
        EXPECT_EQ(errorOf([&] { l.p.quotedLiteral(out, false, nullptr); }), c.error) << c.text;
    }
}

struct NodeCase {
    const char* text;
    std::vector<std::string> parts;
    uint64_t end;
};

TEST(StringLiterals, StringLiteralNodes) {
    const NodeCase cases[] = {
        {"u8\"a\" + 1", {"u8\"a\""}, 5},
        {"u8\"a\" \"b\"", {"u8\"a\"", "\"b\""}, 9},
        {"\"a\" u8\"b\" L\"c\" x", {"\"a\"", "u8\"b\"", "L\"c\""}, 14},
        {"\"a\\d\" u8\"b\"", {"\"a\\\\d\"", "u8\"b\""}, 11},
        {"\"a\"_s", {"\"a\"_s"}, 5},
        {"R\"x(a\n)x\" \"b\"", {"R\"x(a\n)x\"", "\"b\""}, 13},
        {"u8\"a\" 'b'", {"u8\"a\""}, 5},
        {"U\"${x}\"", {"U\"${x}\""}, 7},
        {"\"a\" \"\\x41\"", {"\"a\"", "\"\\x41\""}, 10},
    };
    for (const NodeCase& c : cases) {
        Lexer l(c.text);
        cvar out;
        bool interpolated = false;
        ASSERT_TRUE(l.p.quotedLiteral(out, false, &interpolated)) << c.text;
        EXPECT_FALSE(interpolated) << c.text;
        EXPECT_EQ(partsOf(out), c.parts) << c.text;
        EXPECT_EQ(l.pos(), c.end) << c.text;
        ASSERT_EQ(l.tokens().size(), 1u) << c.text;
        EXPECT_EQ(l.tokens()[0].kind(), 2u) << c.text;
        EXPECT_EQ(l.tokens()[0].start(), 0u) << c.text;
        EXPECT_EQ(l.tokens()[0].length, c.end) << c.text;
    }
}

TEST(StringLiterals, CharacterLiteralNodes) {
    const NodeCase cases[] = {
        {"'ab'", {"'ab'"}, 4},
        {"u'a'", {"u'a'"}, 4},
        {"u8'a' \"b\"", {"u8'a'"}, 5},
        {"'\\x41'", {"'\\x41'"}, 6},
        {"'\\u0041'", {"'\\u0041'"}, 8},
        {"'\\b'", {"'\\b'"}, 4},
        {"'\xC3\xA9'", {"'\xC3\xA9'"}, 4},
        {"'a'_c", {"'a'_c"}, 5},
    };
    for (const NodeCase& c : cases) {
        Lexer l(c.text);
        cvar out;
        ASSERT_TRUE(l.p.quotedLiteral(out, false, nullptr)) << c.text;
        ASSERT_TRUE(out.isFunc("CharacterLiteral", 1)) << c.text;
        EXPECT_EQ(textOf(argsOf(out)[0]), c.parts[0]) << c.text;
        EXPECT_EQ(l.pos(), c.end) << c.text;
        ASSERT_EQ(l.tokens().size(), 1u) << c.text;
        EXPECT_EQ(l.tokens()[0].kind(), 13u) << c.text;
        EXPECT_EQ(l.tokens()[0].length, c.end) << c.text;
    }
}

TEST(StringLiterals, JoinedPiecesCarryTheirLines) {
    Lexer l("u8\"a\"\n// note\n\"b\" /* x\n */ \"c\";");
    l.p.fileId = 9;
    cvar out;
    ASSERT_TRUE(l.p.quotedLiteral(out, false, nullptr));
    EXPECT_EQ(partsOf(out), (std::vector<std::string>{"u8\"a\"", "\"b\"", "\"c\""}));
    const cvar::vector_t& parts = argsOf(out)[0].asVector();
    EXPECT_EQ(parts[0].line_, 1u);
    EXPECT_EQ(parts[1].line_, 3u);
    EXPECT_EQ(parts[2].line_, 4u);
    EXPECT_EQ(parts[2].fileId_, 9u);
    EXPECT_EQ(out.line_, 1u);
    EXPECT_EQ(out.fileId_, 9u);
    // One token over every piece and what lies between them; the parser is past the newlines.
    ASSERT_EQ(l.tokens().size(), 1u);
    EXPECT_EQ(l.tokens()[0].length, l.text.size() - 1);
    EXPECT_EQ(l.rest(), ";");
    EXPECT_EQ(l.line(), 4u);
}

TEST(StringLiterals, LineCommentsLeaveValuesUnstamped) {
    Lexer l("\n\"a\" u8\"b\"");
    l.at(1);
    KXParserTestAccess::setLine(l.p, 2);
    l.p.fileId = 9;
    l.p.lineComments = true;
    cvar out;
    ASSERT_TRUE(l.p.quotedLiteral(out, false, nullptr));
    EXPECT_EQ(out.line_, 0u);
    EXPECT_EQ(out.fileId_, 0u);
    EXPECT_EQ(argsOf(out)[0].asVector()[1].line_, 0u);
}

TEST(StringLiterals, HashSuffix) {
    {
        Lexer l("u8\"a\"# x");
        l.p.fileId = 3;
        cvar out;
        ASSERT_TRUE(l.p.quotedLiteral(out, false, nullptr));
        ASSERT_TRUE(out.isFunc("Call", 1));
        const cvar& hash = argsOf(out)[0];
        ASSERT_TRUE(hash.isFunc("cHash", 1));
        EXPECT_EQ(partsOf(argsOf(hash)[0]), std::vector<std::string>{"u8\"a\""});
        // The Call carries no stamp; the literal inside keeps its own.
        EXPECT_EQ(out.line_, 0u);
        EXPECT_EQ(out.fileId_, 0u);
        EXPECT_EQ(argsOf(hash)[0].fileId_, 3u);
        EXPECT_EQ(l.rest(), " x");
        EXPECT_EQ(l.tokens().size(), 1u);
    }
    {
        Lexer l("u8\"a\"12#");
        cvar out;
        ASSERT_TRUE(l.p.quotedLiteral(out, false, nullptr));
        ASSERT_TRUE(out.isFunc("Call", 1));
        const cvar& hash = argsOf(out)[0];
        ASSERT_TRUE(hash.isFunc("cHash", 2));
        EXPECT_EQ(argsOf(hash)[1], cvar(12));
        EXPECT_TRUE(argsOf(hash)[1].isInteger());
        EXPECT_TRUE(l.rest().empty());
        // The digits are a number token of their own.
        ASSERT_EQ(l.tokens().size(), 2u);
        EXPECT_EQ(l.tokens()[1].kind(), 9u);
        EXPECT_EQ(l.tokens()[1].start(), 5u);
        EXPECT_EQ(l.tokens()[1].length, 2u);
    }
    struct Case {
        const char* text;
        const char* error;
    };
    const Case failures[] = {{"u8\"a\"2 #", "1: expected: #"}, {"u8\"a\"2", "1: expected: #"}};
    for (const Case& c : failures) {
        Lexer l(c.text);
        cvar out;
        EXPECT_EQ(errorOf([&] { l.p.quotedLiteral(out, false, nullptr); }), c.error) << c.text;
    }
    // No suffix on character literals, nor where a literal is required.
    Lexer c("'ab'#");
    cvar out;
    ASSERT_TRUE(c.p.quotedLiteral(out, false, nullptr));
    EXPECT_TRUE(out.isFunc("CharacterLiteral", 1));
    EXPECT_EQ(c.rest(), "#");
}

TEST(StringLiterals, RequiredStringLiteral) {
    {
        Lexer l("\"abc\"# rest");
        const cvar out = l.p.stringLiteral();
        EXPECT_EQ(partsOf(out), std::vector<std::string>{"\"abc\""});
        EXPECT_EQ(l.rest(), "# rest");
    }
    {
        Lexer l("\"C\" \"++\" {");
        EXPECT_EQ(partsOf(l.p.stringLiteral()), (std::vector<std::string>{"\"C\"", "\"++\""}));
        EXPECT_EQ(l.rest(), " {");
    }
    {
        Lexer l("u8R\"(x)\"");
        EXPECT_EQ(partsOf(l.p.stringLiteral()), std::vector<std::string>{"u8R\"(x)\""});
    }
    struct Case {
        const char* text;
        const char* error;
    };
    const Case failures[] = {
        {"'a'", "1: expected string literal"},
        {"x", "1: expected string literal"},
        {"", "1: expected string literal"},
        {"\"a${x}\"", "1: expected literal text without interpolation"},
        {"\"a\" \"\\${x}\"", "1: expected literal text without interpolation"},
    };
    for (const Case& c : failures) {
        Lexer l(c.text);
        EXPECT_EQ(errorOf([&] { l.p.stringLiteral(); }), c.error) << c.text;
    }
}

TEST(StringLiterals, VerbatimInsideCppTokenRange) {
    Lexer l("\"a\\d\" \"${x}\" + \"q\"");
    detail::CppTokenContext context(l.p.source(), CVector<Range>{{0, 12}});
    cvar out;
    bool interpolated = false;
    ASSERT_TRUE(l.p.quotedLiteral(out, false, &interpolated));
    EXPECT_FALSE(interpolated);
    // Inside the range the pieces keep their source text and are never interpolated.
    EXPECT_EQ(partsOf(out), (std::vector<std::string>{"\"a\\d\"", "\"${x}\""}));
    EXPECT_EQ(l.rest(), " + \"q\"");
    l.at(15);
    cvar plain;
    EXPECT_FALSE(l.p.quotedLiteral(plain, false, nullptr));
}

struct KvonCase {
    std::string text;
    char quote;
    std::string result; // or "error " and the message
    uint64_t end = 0;   // 0: the whole text
};

TEST(StringLiterals, KvonStrings) {
    const std::string smile = "\xF0\x9F\x98\x80";
    const KvonCase cases[] = {
        {"\"abc\"", '"', "abc"},
        {"\"\"", '"', ""},
        {"\"ab\" : 1", '"', "ab", 4},
        {"'a\"b'", '\'', "a\"b"},
        {"\"a'b\"", '"', "a'b"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", '"', "\"\\/\b\f\n\r\t"},
        {"'\\''", '\'', "'"},
        {"'\\\"'", '\'', "\""},
        {"\"\\'\"", '"', "error 1: invalid string escape"},
        {"\"\\x41\"", '"', "error 1: invalid string escape"},
        {"\"\\a\"", '"', "error 1: invalid string escape"},
        {"\"\\0\"", '"', "error 1: invalid string escape"},
        {"\"\\u0041\\u00e9\"", '"', "A\xC3\xA9"},
        {"\"\\u0000\"", '"', std::string(1, '\0')},
        {"\"\\uD83D\\uDE00\"", '"', smile},
        {"\"\\uDE00\"", '"', "error 1: unpaired low Unicode surrogate"},
        {"\"\\uD83Dx\"", '"', "error 1: expected low Unicode surrogate"},
        {"\"\\uD83D\"", '"', "error 1: expected low Unicode surrogate"},
        {"\"\\uD83D\\u0041\"", '"', "error 1: invalid low Unicode surrogate"},
        {"\"\\u12\"", '"', "error 1: invalid Unicode escape"},
        {"\"\\u12G4\"", '"', "error 1: invalid Unicode escape"},
        {"\"\\u{41}\"", '"', "error 1: invalid Unicode escape"},
        {"\"a\tb\"", '"', "error 1: unescaped control character or EOF in string"},
        {"\"a\nb\"", '"', "error 1: unescaped control character or EOF in string"},
        {"\"abc", '"', "error 1: unescaped control character or EOF in string"},
        {std::string("\"a\0\"", 4), '"', "error 1: unescaped control character or EOF in string"},
        {"\"\x7F\"", '"', "\x7F"},
        {"", '"', "error 1: unexpected EOF"},
        {"\"\\", '"', "error 1: unexpected EOF"},
        // UTF-8 is validated and copied
        {"\"\xC3\xA9\xE2\x82\xAC" + smile + "\"", '"', "\xC3\xA9\xE2\x82\xAC" + smile},
        {"\"\xC0\x80\"", '"', "error 1: invalid UTF-8 leading byte"},
        {"\"\xC1\xBF\"", '"', "error 1: invalid UTF-8 leading byte"},
        {"\"\x80\"", '"', "error 1: invalid UTF-8 leading byte"},
        {"\"\xF5\x80\x80\x80\"", '"', "error 1: invalid UTF-8 leading byte"},
        {"\"\xE0\x80\x80\"", '"', "error 1: invalid UTF-8 code point"},
        {"\"\xED\xA0\x80\"", '"', "error 1: invalid UTF-8 code point"},
        {"\"\xF0\x8F\xBF\xBF\"", '"', "error 1: invalid UTF-8 code point"},
        {"\"\xF4\x90\x80\x80\"", '"', "error 1: invalid UTF-8 code point"},
        {"\"\xE2\x28\xA1\"", '"', "error 1: invalid UTF-8 continuation byte"},
        {"\"\xE2\x82", '"', "error 1: invalid UTF-8 continuation byte"},
    };
    for (const KvonCase& c : cases) {
        Lexer l(c.text, true);
        std::string result;
        const std::string e = errorOf([&] { result = l.p.kvonString(c.quote); });
        EXPECT_EQ(e == "<no error>" ? result : "error " + e, c.result) << c.text;
        if (e != "<no error>") continue;
        const uint64_t end = c.end ? c.end : c.text.size();
        EXPECT_EQ(l.pos(), end) << c.text;
        ASSERT_EQ(l.tokens().size(), 1u) << c.text;
        EXPECT_EQ(l.tokens()[0].kind(), 2u) << c.text;
        EXPECT_EQ(l.tokens()[0].length, end) << c.text;
        EXPECT_EQ(l.line(), 1u) << c.text;
    }
}

TEST(StringLiterals, LongKvonStringTakesSeveralTokens) {
    Lexer l("\"" + std::string(70000, 'x') + "\"", true);
    EXPECT_EQ(l.p.kvonString('"').size(), 70000u);
    ASSERT_EQ(l.tokens().size(), 2u);
    EXPECT_EQ(l.tokens()[0].start(), 0u);
    EXPECT_EQ(l.tokens()[0].length, 65535u);
    EXPECT_EQ(l.tokens()[1].start(), 65535u);
    EXPECT_EQ(l.tokens()[1].length, 70002u - 65535u);
}

TEST(StringLiterals, KvonHexQuad) {
    Lexer l("00aFx", true);
    EXPECT_EQ(l.p.kvonHexQuad(), 0x00AFu);
    EXPECT_EQ(l.rest(), "x");
    EXPECT_TRUE(l.tokens().empty());
    EXPECT_EQ(errorOf([&] { l.p.kvonHexQuad(); }), "1: invalid Unicode escape");
}

} // namespace
} // namespace vx
