// String and character literals as tree values (joined pieces, spelled nodes, the cHash suffix,
// required string literals) and the KVON string grammar.
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <vx/KXParser.h>

#include "support/KVONCanonical.h"

namespace vx {
namespace {

using test::argsOf;
using test::errorOf;
using test::Lexer;
using test::textOf;
using Range = detail::CppTokenContext::Range;

// The spellings held by a StringLiteral node.
std::vector<std::string> partsOf(const cvar& literal) {
    // The expectation is non-fatal because gtest's ASSERT macros return without a value and so
    // cannot be used in a function that returns a vector. A wrong node is therefore reported here,
    // and the code still goes on to read its first argument.
    EXPECT_TRUE(literal.isFunc("StringLiteral", 1));
    std::vector<std::string> parts;
    for (const cvar& part : argsOf(literal)[0].asVector())
        parts.push_back(textOf(part));
    return parts;
}

using test::tokensOf;

// Source text, the expected tree as KVON text (compared in the canonical form) and the tokens; or the
// message of the error.
struct LiteralCase {
    // The text handed to the parser, with its C++ escapes already resolved: the initializer
    // "\"a\"_s" is the five bytes of a quoted a followed by _s.
    std::string source;
    std::string tree;
    // Written as kind@start+length in bytes, with a blank between tokens. For u8"a"12# the text is
    // "2@0+5 9@5+2": a string token over five bytes, then a number token over the two digits, and
    // none for the # itself.
    std::string tokens;
    // Left empty when the parse must succeed. When it is set, tree and tokens are not looked at,
    // so those cases leave them empty. The message starts with the line number, as in "1:
    // expected: #".
    std::string error = "";
};

// Each source read whole by the dialect's expression parse.
void parseLiterals(const std::vector<LiteralCase>& cases) {
    for (const LiteralCase& c : cases) {
        SCOPED_TRACE(c.source);
        // A new parser for each case, so that the tokens compared below come from this source
        // alone.
        KXParser parser;
        if (!c.error.empty()) {
            EXPECT_EQ(errorOf<CParseError>([&] { parser.parseExpr(cstr(c.source)); }), c.error);
            continue;
        }
        // A parse error that the case does not expect is not caught here, so it ends the test
        // instead of moving on to the next case.
        const cvar tree = parser.parseExpr(cstr(c.source));
        EXPECT_EQ(test::canonical(tree), test::kvonTree(c.tree));
        EXPECT_TRUE(test::hashesValid(tree));
        EXPECT_EQ(tokensOf(parser.tokens()), c.tokens);
    }
}

// A literal that needs no node is refused without side effects: the result is false, the output
// keeps its old value, the cursor stays at 0 and no token is added. The caller can then read the
// same bytes in another way. This holds for joined plain pieces and for a plain literal before a #
// too.
TEST(StringLiterals, PlainLiteralIsDeclined) {
    const char* plain[] = {"\"abc\" + 1",         "'a'",   "'\\n'", "'\\0'", "\"a\" \"b\"",
                           "\"\\n\\101\\u0041\"", "\"a\"#"};
    for (const char* text : plain) {
        Lexer l(text);
        // A value other than null, so that a routine which cleared the output before declining
        // would be noticed.
        cvar out(7);
        EXPECT_FALSE(l.p.quotedLiteral(out, false, nullptr)) << text;
        EXPECT_EQ(out, cvar(7)) << text;
        EXPECT_EQ(l.pos(), 0u) << text;
        EXPECT_TRUE(l.tokens().empty()) << text;
    }
    // Texts that do not begin a literal for this routine: a name, an R before a single quote, a
    // triple-quoted block and the end of the text. These run with the second argument true, and
    // the output must still be null afterwards.
    const char* none[] = {"x", "R'a'", "\"\"\"block\"\"\"", ""};
    for (const char* text : none) {
        Lexer l(text);
        cvar out;
        EXPECT_FALSE(l.p.quotedLiteral(out, true, nullptr)) << text;
        EXPECT_TRUE(out.isNull()) << text;
    }
}

// An error in a later piece, or in the blanks between pieces, fails the whole expression even
// though the first piece is good. In the third case the second piece ends right after a high
// surrogate, so the missing low half is what gets reported.
TEST(StringLiterals, SpellingErrors) {
    parseLiterals({
        {"\"\\u12\"", "", "", "1: invalid Unicode escape"},
        {"\"\\uDE00\"", "", "", "1: unpaired low Unicode surrogate"},
        {"\"a\" \"\\uD83D\"", "", "", "1: expected low Unicode surrogate"},
        {"\"a\" /* open", "", "", "1: unterminated block comment"},
        {"\"a\" \"b", "", "", "1: unterminated quoted literal"},
    });
}

// One literal with text after it. The end is the offset just past the node, and since the node
// starts at 0 it is also the expected token length.
struct NodeCase {
    const char* text;
    std::vector<std::string> parts;
    uint64_t end;
};

// One spelled piece is enough to turn the whole run into a node, and the plain pieces beside it
// then keep their quotes as well. For "a" u8"b" L"c" the token covers 3 + 1 + 5 + 1 + 4 = 14
// bytes. Lengths count bytes and not characters, so a two-byte UTF-8 character in single quotes
// gives 4.
TEST(StringLiterals, LiteralNodes) {
    // A spelled literal keeps the source text of each piece; one token covers the pieces and the
    // blanks between them.
    parseLiterals({
        {"u8\"a\" \"b\"", R"(StringLiteral(['u8"a"' '"b"']))", "2@0+9"},
        {"\"a\" u8\"b\" L\"c\"", R"(StringLiteral(['"a"' 'u8"b"' 'L"c"']))", "2@0+14"},
        {"\"a\\d\" u8\"b\"", R"(StringLiteral(['"a\\\\d"' 'u8"b"']))", "2@0+11"},
        {"\"a\"_s", R"(StringLiteral(['"a"_s']))", "2@0+5"},
        {"R\"x(a\n)x\" \"b\"", R"(StringLiteral(['R"x(a\n)x"' '"b"']))", "2@0+13"},
        {"U\"${x}\"", R"(StringLiteral(['U"${x}"']))", "2@0+7"},
        {"\"a\" \"\\x41\"", R"(StringLiteral(['"a"' '"\\x41"']))", "2@0+10"},
        {"'ab'", R"(CharacterLiteral("'ab'"))", "13@0+4"},
        {"u'a'", R"(CharacterLiteral("u'a'"))", "13@0+4"},
        {"'\\x41'", R"(CharacterLiteral("'\\x41'"))", "13@0+6"},
        {"'\\u0041'", R"(CharacterLiteral("'\\u0041'"))", "13@0+8"},
        {"'\\b'", R"(CharacterLiteral("'\\b'"))", "13@0+4"},
        {"'\xC3\xA9'", "CharacterLiteral(\"'\xC3\xA9'\")", "13@0+4"},
        {"'a'_c", R"(CharacterLiteral("'a'_c"))", "13@0+5"},
    });
}

// A literal followed by other text: the node and the bytes it takes.
TEST(StringLiterals, LiteralNodesBeforeOtherText) {
    // Joining stops at the first thing that is not a string piece, be it an operator, a name or a
    // character literal. The blank before that thing is not taken: in u8"a" + 1 the node ends at
    // 5, directly after the closing quote.
    const NodeCase strings[] = {
        {"u8\"a\" + 1", {"u8\"a\""}, 5},
        {"\"a\" u8\"b\" L\"c\" x", {"\"a\"", "u8\"b\"", "L\"c\""}, 14},
        {"u8\"a\" 'b'", {"u8\"a\""}, 5},
    };
    for (const NodeCase& c : strings) {
        Lexer l(c.text);
        cvar out;
        bool interpolated = false;
        ASSERT_TRUE(l.p.quotedLiteral(out, false, &interpolated)) << c.text;
        EXPECT_FALSE(interpolated) << c.text;
        EXPECT_EQ(partsOf(out), c.parts) << c.text;
        EXPECT_EQ(l.pos(), c.end) << c.text;
        // Fatal, because the lines below index the first token.
        ASSERT_EQ(l.tokens().size(), 1u) << c.text;
        EXPECT_EQ(l.tokens()[0].kind(), 2u) << c.text;
        EXPECT_EQ(l.tokens()[0].start(), 0u) << c.text;
        EXPECT_EQ(l.tokens()[0].length, c.end) << c.text;
    }
    // A character literal does not join with a string after it: the node ends at 5, the length of
    // u8'a', and its token has kind 13 where strings have kind 2.
    Lexer l("u8'a' \"b\"");
    cvar out;
    ASSERT_TRUE(l.p.quotedLiteral(out, false, nullptr));
    ASSERT_TRUE(out.isFunc("CharacterLiteral", 1));
    EXPECT_EQ(textOf(argsOf(out)[0]), "u8'a'");
    EXPECT_EQ(l.pos(), 5u);
    ASSERT_EQ(l.tokens().size(), 1u);
    EXPECT_EQ(l.tokens()[0].kind(), 13u);
    EXPECT_EQ(l.tokens()[0].length, 5u);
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
    // The node takes the line of its first piece, while the pieces inside hold their own lines.
    EXPECT_EQ(out.line_, 1u);
    EXPECT_EQ(out.fileId_, 9u);
    // One token over every piece and what lies between them; the parser is past the newlines.
    ASSERT_EQ(l.tokens().size(), 1u);
    // Everything but the final semicolon, comments and newlines included.
    EXPECT_EQ(l.tokens()[0].length, l.text.size() - 1);
    EXPECT_EQ(l.rest(), ";");
    EXPECT_EQ(l.line(), 4u);
}

TEST(StringLiterals, LineCommentsLeaveValuesUnstamped) {
    Lexer l("\n\"a\" u8\"b\"");
    l.at(1);
    KXParserTestAccess::setLine(l.p, 2);
    l.p.fileId = 9;
    // With this flag on, neither the node nor the pieces in it receive a line or a file id.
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
        // The suffix wraps the literal twice: a Call whose one argument is cHash, whose first
        // argument is the StringLiteral node. The # is consumed and the blank after it is left.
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
    // A count before the suffix is a number token of its own.
    parseLiterals({
        {"u8\"a\"12#", R"(Call(cHash(StringLiteral(['u8"a"']) 12)))", "2@0+5 9@5+2"},
        {"u8\"a\"2 #", "", "", "1: expected: #"},
        {"u8\"a\"2", "", "", "1: expected: #"},
    });
    // No suffix on character literals, nor where a literal is required.
    Lexer c("'ab'#");
    cvar out;
    ASSERT_TRUE(c.p.quotedLiteral(out, false, nullptr));
    EXPECT_TRUE(out.isFunc("CharacterLiteral", 1));
    EXPECT_EQ(c.rest(), "#");
}

// A plain literal is its text; one with a spelled piece keeps its spelling.
TEST(StringLiterals, RequiredStringLiteral) {
    {
        // Unlike quotedLiteral, this routine accepts a plain literal and returns its text without
        // the quotes. It takes no suffix, so the # is still unread.
        Lexer l("\"abc\"# rest");
        EXPECT_EQ(textOf(l.p.stringLiteral()), "abc");
        EXPECT_EQ(l.rest(), "# rest");
    }
    {
        // Plain pieces are joined by value, C and ++ giving C++, but each gets its own token:
        // 2@0+3 for the first and 2@4+4 for the second, with the blank at offset 3 in neither. A
        // spelled run would have one token over all of it.
        Lexer l("\"C\" \"++\" {");
        EXPECT_EQ(textOf(l.p.stringLiteral()), "C++");
        EXPECT_EQ(l.rest(), " {");
        EXPECT_EQ(tokensOf(l.tokens()), "2@0+3 2@4+4");
    }
    {
        Lexer l("u8R\"(x)\"");
        EXPECT_EQ(partsOf(l.p.stringLiteral()), std::vector<std::string>{"u8R\"(x)\""});
    }
    {
        // The same two pieces with a prefix on the second: the result is now a node of two
        // spellings and not the joined text.
        Lexer l("\"C\" u8\"++\" {");
        EXPECT_EQ(partsOf(l.p.stringLiteral()), (std::vector<std::string>{"\"C\"", "u8\"++\""}));
        EXPECT_EQ(l.rest(), " {");
    }
    struct Case {
        const char* text;
        const char* error;
    };
    // The first three do not start with a string at all. The last two hold ${x}, which is refused
    // in any piece of the run, and also where a backslash stands before the dollar sign.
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
    // The range covers both literals: 5 bytes, a blank and 6 bytes make 12, so it ends just before
    // the blank in front of the plus sign.
    detail::CppTokenContext context(l.p.source(), CVector<Range>{{0, 12}});
    cvar out;
    bool interpolated = false;
    ASSERT_TRUE(l.p.quotedLiteral(out, false, &interpolated));
    EXPECT_FALSE(interpolated);
    // Inside the range the pieces keep their source text and are never interpolated.
    EXPECT_EQ(partsOf(out), (std::vector<std::string>{"\"a\\d\"", "\"${x}\""}));
    EXPECT_EQ(l.rest(), " + \"q\"");
    // Offset 15 is the opening quote of "q", beyond the end of the range at 12. There a plain
    // literal is declined again.
    l.at(15);
    cvar plain;
    EXPECT_FALSE(l.p.quotedLiteral(plain, false, nullptr));
}

// A KVON string read whole by KVONParser: its value (bytes, not KVON text, so that the escapes are
// not decoded by the reader under test) and one string token over the text; or the error.
struct KvonStringCase {
    std::string text;
    std::string result; // or "error " and the message
};

TEST(StringLiterals, KvonStrings) {
    // U+1F600 in UTF-8, which the escaped pair D83D DE00 must also produce: 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600.
    const std::string smile = "\xF0\x9F\x98\x80";
    // Either quote may enclose a string and the other may stand in it bare. An escaped double
    // quote is valid in both kinds, an escaped single quote only between single quotes, and the
    // C++ escapes \x, \a and \0 are refused. The four "invalid UTF-8 code point" cases have
    // well-formed continuation bytes but decode to an overlong form, to the surrogate U+D800, to
    // U+FFFF in four bytes, or to 0x110000, past the last code point.
    const KvonStringCase cases[] = {
        {"\"abc\"", "abc"},
        {"\"\"", ""},
        {"'a\"b'", "a\"b"},
        {"\"a'b\"", "a'b"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"'\\''", "'"},
        {"'\\\"'", "\""},
        {"\"\\'\"", "error 1: invalid string escape"},
        {"\"\\x41\"", "error 1: invalid string escape"},
        {"\"\\a\"", "error 1: invalid string escape"},
        {"\"\\0\"", "error 1: invalid string escape"},
        {"\"\\u0041\\u00e9\"", "A\xC3\xA9"},
        {"\"\\u0000\"", std::string(1, '\0')},
        {"\"\\uD83D\\uDE00\"", smile},
        {"\"\\uDE00\"", "error 1: unpaired low Unicode surrogate"},
        {"\"\\uD83Dx\"", "error 1: expected low Unicode surrogate"},
        {"\"\\uD83D\"", "error 1: expected low Unicode surrogate"},
        {"\"\\uD83D\\u0041\"", "error 1: invalid low Unicode surrogate"},
        {"\"\\u12\"", "error 1: invalid Unicode escape"},
        {"\"\\u12G4\"", "error 1: invalid Unicode escape"},
        {"\"\\u{41}\"", "error 1: invalid Unicode escape"},
        {"\"a\tb\"", "error 1: unescaped control character or EOF in string"},
        {"\"a\nb\"", "error 1: unescaped control character or EOF in string"},
        {"\"abc", "error 1: unescaped control character or EOF in string"},
        {"\"\x7F\"", "\x7F"},
        {"\"\\", "error 1: unexpected EOF"},
        // UTF-8 is validated and copied
        {"\"\xC3\xA9\xE2\x82\xAC" + smile + "\"", "\xC3\xA9\xE2\x82\xAC" + smile},
        {"\"\xC0\x80\"", "error 1: invalid UTF-8 leading byte"},
        {"\"\xC1\xBF\"", "error 1: invalid UTF-8 leading byte"},
        {"\"\x80\"", "error 1: invalid UTF-8 leading byte"},
        {"\"\xF5\x80\x80\x80\"", "error 1: invalid UTF-8 leading byte"},
        {"\"\xE0\x80\x80\"", "error 1: invalid UTF-8 code point"},
        {"\"\xED\xA0\x80\"", "error 1: invalid UTF-8 code point"},
        {"\"\xF0\x8F\xBF\xBF\"", "error 1: invalid UTF-8 code point"},
        {"\"\xF4\x90\x80\x80\"", "error 1: invalid UTF-8 code point"},
        {"\"\xE2\x28\xA1\"", "error 1: invalid UTF-8 continuation byte"},
        {"\"\xE2\x82", "error 1: invalid UTF-8 continuation byte"},
    };
    for (const KvonStringCase& c : cases) {
        SCOPED_TRACE(c.text);
        KVONParser parser;
        cvar value;
        const std::string e = errorOf<CParseError>([&] { value = parser.parse(cstr(c.text), false); });
        // errorOf gives this text when nothing was thrown. Otherwise the message is compared with
        // the word error put before it, and the checks of value and token are skipped.
        if (e != "<no error>") {
            EXPECT_EQ("error " + e, c.result);
            continue;
        }
        EXPECT_EQ(test::canonical(value), test::canonical(cvar(cstr(c.result))));
        ASSERT_EQ(parser.tokens().size(), 1u);
        EXPECT_EQ(parser.tokens()[0].kind(), 2u);
        EXPECT_EQ(parser.tokens()[0].start(), 0u);
        // The token includes both quotes, so "abc" gives 5 and the empty string gives 2.
        EXPECT_EQ(parser.tokens()[0].length, c.text.size());
        // The string counts no line: a word after it is refused on line 1.
        EXPECT_EQ(errorOf([&] { parser.parse(cstr(c.text + " x"), false); }),
                  "1: unexpected text after KVON value");
    }
}

// The string routine alone where the parse reports its own error first: no text, a NUL byte, and
// the bytes a string leaves to its caller.
TEST(StringLiterals, KvonStringRoutine) {
    // The end is read only for a case that succeeds. The last text is built with an explicit
    // length of 4, since a conversion from a plain C string would stop at the NUL byte inside it.
    const struct {
        std::string text;
        std::string result;
        uint64_t end;
    } cases[] = {
        {"\"ab\" : 1", "ab", 4},
        {"", "error 1: unexpected EOF", 0},
        {std::string("\"a\0\"", 4), "error 1: unescaped control character or EOF in string", 0},
    };
    for (const auto& c : cases) {
        Lexer l(c.text, true);
        std::string result;
        // The routine is told which quote closes the string and is called with the cursor still on
        // the opening one: "ab" ends at 4, quotes included, and the blank and colon after it are
        // left.
        const std::string e = errorOf([&] { result = l.p.kvonString('"'); });
        EXPECT_EQ(e == "<no error>" ? result : "error " + e, c.result) << c.text;
        if (e != "<no error>") continue;
        EXPECT_EQ(l.pos(), c.end) << c.text;
        ASSERT_EQ(l.tokens().size(), 1u) << c.text;
        EXPECT_EQ(l.tokens()[0].kind(), 2u) << c.text;
        EXPECT_EQ(l.tokens()[0].length, c.end) << c.text;
        EXPECT_EQ(l.line(), 1u) << c.text;
    }
}

// A token holds at most 65535 bytes, the largest 16-bit value, so a longer string is split into
// tokens that touch. The text is 70000 + 2 quotes = 70002 bytes: the first token takes 65535 and
// the second the remaining 4467. The value itself stays in one piece.
TEST(StringLiterals, LongKvonStringTakesSeveralTokens) {
    KVONParser parser;
    EXPECT_EQ(textOf(parser.parse(cstr("\"" + std::string(70000, 'x') + "\""), false)).size(), 70000u);
    const CVector<KVONParser::Token>& tokens = parser.tokens();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].start(), 0u);
    EXPECT_EQ(tokens[0].length, 65535u);
    EXPECT_EQ(tokens[1].start(), 65535u);
    EXPECT_EQ(tokens[1].length, 70002u - 65535u);
}

TEST(StringLiterals, KvonHexQuad) {
    // Exactly four digits are read, in either case and with leading zeros, and no token is added.
    // The second call below starts at the x and fails on it.
    Lexer l("00aFx", true);
    EXPECT_EQ(l.p.kvonHexQuad(), 0x00AFu);
    EXPECT_EQ(l.rest(), "x");
    EXPECT_TRUE(l.tokens().empty());
    EXPECT_EQ(errorOf([&] { l.p.kvonHexQuad(); }), "1: invalid Unicode escape");
}

} // namespace
} // namespace vx
