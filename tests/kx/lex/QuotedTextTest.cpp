// Quoted literals: their extent and class, the blanks between pieces, the escapes of the dialect
// (through the expression parse) and of KVON mode, the line map of a decoded body, and the C++
// spelling of a piece.
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vx/KXParser.h>

#include "support/KVONCanonical.h"

namespace vx {
namespace {

using test::errorOf;
using test::Lexer;
using Scan = KXParser_::QuotedScan;

// The flags of a scan join the quote byte with two separate bits, so one comparison checks quote
// and class together. This bit marks a literal whose form goes beyond the plain one, such as a
// prefix, a suffix or the raw form.
constexpr uint64_t SP = Scan::spelledBit;
// Marks a plain string that contains "${", also where a backslash stands before the dollar sign.
constexpr uint64_t I = Scan::interpolatesBit;
constexpr uint64_t DQ = '"';
constexpr uint64_t SQ = '\'';

struct ScanCase {
    const char* text;
    uint64_t end;
    uint64_t flags;
    const char* error; // null: no error
    bool kvon = false;
};

// The end is the offset after the closing quote and any suffix; an end of 0 with no error means
// that no quoted literal starts here. Line breaks inside the quotes are allowed.
TEST(QuotedText, ScanExtentAndClass) {
    // The same escape can count differently by quote: \b leaves a string plain but marks a
    // character literal, as does a content of zero or several bytes. A digit cannot start a
    // suffix, so "a"9 ends at 3. A non-ASCII byte can in the dialect but not in KVON mode. A raw
    // delimiter has at most 16 bytes: 1 + 1 + 16 + 1 + 1 + 1 + 16 + 1 gives the end 38.
    const ScanCase cases[] = {
        // prefixes and the raw form
        {"\"abc\" x", 5, DQ, nullptr},
        {"u8\"a\"", 5, DQ | SP, nullptr},
        {"u\"a\"", 4, DQ | SP, nullptr},
        {"U\"a\"", 4, DQ | SP, nullptr},
        {"L\"a\"", 4, DQ | SP, nullptr},
        {"R\"(a)\"", 6, DQ | SP, nullptr},
        {"u8R\"x(a)x\"", 10, DQ | SP, nullptr},
        {"LR\"(a)\"", 7, DQ | SP, nullptr},
        {"R'a'", 0, 0, nullptr},
        {"u8'a'", 5, SQ | SP, nullptr},
        {"x\"a\"", 0, 0, nullptr},
        {"u8x", 0, 0, nullptr},
        {"", 0, 0, nullptr},
        // three double quotes open a text block; with a prefix they are an empty string
        {"\"\"\"abc\"\"\"", 0, 0, nullptr},
        {"u8\"\"\"", 4, DQ | SP, nullptr},
        {"\"\" \"", 2, DQ, nullptr},
        // character literals
        {"'a'", 3, SQ, nullptr},
        {"'ab'", 4, SQ | SP, nullptr},
        {"''", 2, SQ | SP, nullptr},
        {"'\\0'", 4, SQ, nullptr},
        {"'\\n'", 4, SQ, nullptr},
        {"'\\101'", 6, SQ, nullptr},
        {"'\\u0041'", 8, SQ | SP, nullptr},
        {"'\\b'", 4, SQ | SP, nullptr},
        {"'\\?'", 4, SQ | SP, nullptr},
        {"'\\x41'", 6, SQ | SP, nullptr},
        {"'\\o{1}'", 7, SQ | SP, nullptr},
        {"'\\N{X}'", 7, SQ | SP, nullptr},
        {"'\\U00000041'", 12, SQ | SP, nullptr},
        {"'\xC3\xA9'", 4, SQ | SP, nullptr},
        {"'\"'", 3, SQ, nullptr},
        // escapes in strings
        {"\"\\n\\t\\\\\\101\\u0041\\\"\"", 20, DQ, nullptr},
        {"\"\\x41\"", 6, DQ | SP, nullptr},
        {"\"\\a\"", 4, DQ | SP, nullptr},
        {"\"\\f\"", 4, DQ | SP, nullptr},
        {"\"\\v\"", 4, DQ | SP, nullptr},
        {"\"\\N{LATIN SMALL LETTER A}\"", 26, DQ | SP, nullptr},
        {"\"\\u{41}\"", 8, DQ | SP, nullptr},
        {"\"\\U0001F600\"", 12, DQ | SP, nullptr},
        {"\"\\o{1}\"", 7, DQ | SP, nullptr},
        {"\"\\b\\?\"", 6, DQ, nullptr},
        {"\"\xC3\xA9\"", 4, DQ, nullptr},
        {"\"a\nb\"", 5, DQ, nullptr},
        // suffixes
        {"\"a\"_s", 5, DQ | SP, nullptr},
        {"\"a\"x9_ y", 6, DQ | SP, nullptr},
        {"\"a\"9", 3, DQ, nullptr},
        {"\"a\"\xC3\xA9 ", 5, DQ | SP, nullptr},
        {"\"a\"\xC3\xA9 ", 3, DQ, nullptr, true},
        {"'a'_c", 5, SQ | SP, nullptr},
        // interpolation
        {"\"a${x}\"", 7, DQ | I, nullptr},
        {"\"\\${x}\"", 7, DQ | I, nullptr},
        {"\"\\\\${x}\"", 8, DQ | I, nullptr},
        {"u8\"${x}\"", 8, DQ | SP, nullptr},
        {"R\"(${x})\"", 9, DQ | SP, nullptr},
        {"\"$ {\"", 5, DQ, nullptr},
        {"\"${\"", 4, DQ | I, nullptr},
        // raw strings
        {"R\"0123456789abcdef(x)0123456789abcdef\"", 38, DQ | SP, nullptr},
        {"R\"0123456789abcdefg(x)0123456789abcdefg\"", 0, 0, "1: invalid raw string delimiter"},
        {"R\"a b(x)a b\"", 0, 0, "1: invalid raw string delimiter"},
        {"R\"a\\(x)a\\\"", 0, 0, "1: invalid raw string delimiter"},
        {"R\"a)(x)a)\"", 0, 0, "1: invalid raw string delimiter"},
        {"R\"a\x7F(x)a\x7F\"", 0, 0, "1: invalid raw string delimiter"},
        {"R\"abc", 0, 0, "1: unterminated raw string literal"},
        {"R\"x(a)x", 0, 0, "1: unterminated raw string literal"},
        {"R\"x(a)x )x\"", 11, DQ | SP, nullptr},
        {"R\"(a\\\"\n${x})\"", 13, DQ | SP, nullptr},
        // unterminated
        {"\"abc", 0, 0, "1: unterminated quoted literal"},
        {"\"", 0, 0, "1: unterminated quoted literal"},
        {"\"\\", 0, 0, "1: unterminated quoted literal"},
        {"\"a\\\"", 0, 0, "1: unterminated quoted literal"},
        {"'a", 0, 0, "1: unterminated quoted literal"},
        {"\"\\1", 0, 0, "1: unterminated quoted literal"},
    };
    for (const ScanCase& c : cases) {
        Lexer l(c.text, c.kvon);
        // When the scan throws, the assignment does not happen, so the rows with an error expect
        // the zeros of a fresh scan.
        Scan scan;
        const std::string e = errorOf([&] { scan = l.p.quotedToken(0); });
        EXPECT_EQ(e, c.error ? c.error : "<no error>") << c.text;
        EXPECT_EQ(scan.end, c.end) << c.text;
        EXPECT_EQ(scan.flags, c.flags) << c.text;
        // Scanning reads only.
        EXPECT_EQ(l.pos(), 0u) << c.text;
        EXPECT_EQ(l.line(), 1u) << c.text;
        EXPECT_TRUE(l.tokens().empty()) << c.text;
    }
}

// The argument is an offset in the text, and so is the end: the prefix starts at 4 and the closing
// quote is at 8, which gives 9. Offset 0 holds the name x, so no literal is found.
TEST(QuotedText, ScanAtOffset) {
    Lexer l("x = u8\"a\" + 'b'");
    const Scan a = l.p.quotedToken(4);
    EXPECT_EQ(a.end, 9u);
    EXPECT_EQ(a.quote(), '"');
    EXPECT_TRUE(a.spelled());
    const Scan b = l.p.quotedToken(12);
    EXPECT_EQ(b.end, 15u);
    EXPECT_EQ(b.quote(), '\'');
    EXPECT_FALSE(b.spelled());
    EXPECT_EQ(l.p.quotedToken(0).end, 0u);
}

// Spaces, tabs, line breaks and both kinds of comment may stand between the pieces of a literal;
// vertical tab and form feed may not. A result equal to the given offset means that there was
// nothing to skip.
TEST(QuotedText, LiteralSpaceEnd) {
    struct Case {
        const char* text;
        uint64_t end;
        const char* error;
    };
    const Case cases[] = {
        {"  \t\n\r x", 6, nullptr},
        {"// c\n x", 6, nullptr},
        {"/* c */x", 7, nullptr},
        {"/**/ /* a\nb */\n\"s\"", 15, nullptr},
        {"// no newline", 13, nullptr},
        {"", 0, nullptr},
        {"\v x", 0, nullptr},
        {"\f x", 0, nullptr},
        {"/x", 0, nullptr},
        {" /*/ x", 0, "1: unterminated block comment"},
        {"/* c", 0, "1: unterminated block comment"},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        uint64_t end = 0;
        EXPECT_EQ(errorOf([&] { end = l.p.literalSpaceEnd(0); }), c.error ? c.error : "<no error>") << c.text;
        EXPECT_EQ(end, c.end) << c.text;
        // The call returns an offset and leaves line and position alone, even when it looked past
        // newlines; the caller has to advance if it wants to consume the space.
        EXPECT_EQ(l.line(), 1u) << c.text;
        EXPECT_EQ(l.pos(), 0u) << c.text;
    }
}

using test::tokensOf;

// A source whose literal, at offset 4, is the value of the map entry k: the dialect reads such a
// literal with the decoder itself (outside a map a plain literal is first offered to the C++
// spelling), so the tree shows the decoded text; or the error.
struct SourceCase {
    std::string source;
    std::string decoded; // or "error " and the message
};

// Each source is parsed by a new parser, so tokens and errors of one case cannot reach the next.
void decodes(const std::vector<SourceCase>& cases) {
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.source);
        KXParser parser;
        cvar tree;
        const std::string e = errorOf<CParseError>([&] { tree = parser.parseExpr(cstr(c.source)); });
        if (e != "<no error>") {
            EXPECT_EQ("error " + e, c.decoded);
            // After an error there is no finished tree and no complete token list to compare.
            continue;
        }
        // Both sides go through canonical, so the comparison does not depend on how bytes such as
        // NUL or a newline are printed.
        EXPECT_EQ(test::canonical(tree), "{k: " + test::canonical(cvar(cstr(c.decoded))) + "}");
        // One string token covers the whole literal, up to the closing brace.
        EXPECT_EQ(tokensOf(parser.tokens()), "2@1+1 2@4+" + std::to_string(c.source.size() - 5));
    }
}

TEST(QuotedText, DecodeEscapes) {
    // The UTF-8 bytes of U+1F600, which the braced, the eight-digit, the surrogate and the named
    // form must all produce.
    const std::string smile = "\xF0\x9F\x98\x80";
    // Octal takes up to three digits, so \1012 is A and then 2, and \18 is the byte 1 and then 8;
    // \400 is 256 and no longer fits a byte. Undelimited \x takes all the digits that follow. The
    // pair D83D DE00 combines to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, and a half without its
    // partner is an error.
    decodes({
        {"{k: \"abc\"}", "abc"},
        {"{k: \"\"}", ""},
        {"{k: \"\\n\\r\\t\"}", "\n\r\t"},
        {"{k: \"\\\\\\\"\"}", "\\\""},
        {"{k: \"\\a\\f\\v\"}", "\a\f\v"},
        // octal
        {"{k: \"\\101\"}", "A"},
        {"{k: \"\\1012\"}", "A2"},
        {"{k: \"\\18\"}", std::string("\x01") + "8"},
        {"{k: \"\\0\"}", std::string(1, '\0')},
        {"{k: \"\\377\"}", "\xFF"},
        {"{k: \"\\400\"}", "error 1: escape value is out of range"},
        // hexadecimal
        {"{k: \"\\x41\"}", "A"},
        {"{k: \"\\x0041\"}", "A"},
        {"{k: \"\\x{41}\"}", "A"},
        {"{k: \"\\x4g\"}", "\x04g"},
        {"{k: \"\\x100\"}", "error 1: escape value is out of range"},
        {"{k: \"\\x\"}", "error 1: expected escape digits"},
        {"{k: \"\\x{}\"}", "error 1: expected escape digits"},
        {"{k: \"\\x{41\"}", "error 1: expected closing escape brace"},
        // delimited octal
        {"{k: \"\\o{101}\"}", "A"},
        {"{k: \"\\o{400}\"}", "error 1: escape value is out of range"},
        {"{k: \"\\o101\"}", "error 1: expected a delimited escape"},
        {"{k: \"\\o{8}\"}", "error 1: expected escape digits"},
        // Unicode
        {"{k: \"\\u0041\"}", "A"},
        {"{k: \"\\u00e9\"}", "\xC3\xA9"},
        {"{k: \"\\u{1F600}\"}", smile},
        {"{k: \"\\u{41}\"}", "A"},
        {"{k: \"\\U0001F600\"}", smile},
        {"{k: \"\\u{110000}\"}", "error 1: escape value is out of range"},
        {"{k: \"\\U00110000\"}", "error 1: escape value is out of range"},
        {"{k: \"\\uD83D\\uDE00\"}", smile},
        {"{k: \"\\uDE00\"}", "error 1: invalid Unicode scalar value"},
        {"{k: \"\\uD83Dx\"}", "error 1: expected low Unicode surrogate"},
        {"{k: \"\\uD83D\\u0041\"}", "error 1: invalid low Unicode surrogate"},
        {"{k: \"\\U0000D800\"}", "error 1: invalid Unicode scalar value"},
        {"{k: \"\\u{D800}\"}", "error 1: invalid Unicode scalar value"},
        {"{k: \"\\u12\"}", "error 1: expected escape digits"},
        {"{k: \"\\U0041\"}", "error 1: expected escape digits"},
        // named characters
        {"{k: \"\\N{LATIN SMALL LETTER A}\"}", "a"},
        {"{k: \"\\N{GRINNING FACE}!\"}", smile + "!"},
        {"{k: \"\\NX\"}", "error 1: expected a named character escape"},
        {"{k: \"\\N{LATIN SMALL\n}\"}", "error 1: unterminated named character escape"},
        {"{k: \"\\N{LATIN\"}\"}", "error 1: unterminated named character escape"},
        {"{k: \"\\N{LATIN'}\"}", "error 1: unterminated named character escape"},
        {"{k: \"\\N{LATIN", "error 1: unterminated named character escape"},
        {"{k: \"\\N{NO SUCH CHARACTER}\"}", "error 1: unknown Unicode character name"},
        // the regex escape set keeps its backslash
        {"{k: \"\\d\\w\\.\\b\\(\\}\"}", "\\d\\w\\.\\b\\(\\}"},
        // other escaped bytes stand for themselves
        {"{k: \"\\q\\$\\'\\e\\8\"}", "q$'e8"},
        {"{k: \"\\\nx\"}", "\nx"},
        {"{k: \"u\"}", "u"},
        // the end of the source
        {"{k: \"abc", "error 1: unexpected EOF"},
        {"{k: \"a\\", "error 1: unexpected EOF"},
        // the limit of one token
        {"{k: \"" + std::string(70000, 'a') + "\"}", "error 1: token exceeds 65535 bytes"},
    });
    // The decoder stops after the closing quote.
    KXParser parser;
    // The escaped quote does not end the literal. Its token is 6 bytes from offset 4, so the
    // operator and the number after it still get their own tokens at 11 and 13.
    EXPECT_EQ(test::canonical(parser.parseExpr(cstr("{k: \"a\\\"b\" + 1}"))),
              test::kvonTree(R"({k: Add("a\"b" 1)})"));
    EXPECT_EQ(tokensOf(parser.tokens()), "2@1+1 2@4+6 1@11+1 9@13+1");
}

// The decoded body of a plain literal whose opening quote is at offset 0, read by the decoder alone.
std::string decode(const std::string& body, bool kvon) {
    // The opening quote is added here, so the cases list what follows it.
    Lexer l("\"" + body, kvon);
    // quotedText expects the opening quote to be consumed already and a token to be open, which it
    // then extends. The null argument asks for no line map.
    l.p.token(2, 1);
    std::string result;
    const std::string e = errorOf([&] { result = l.p.quotedText(nullptr); });
    if (e != "<no error>") return "error " + e;
    // The one token covers the whole literal.
    EXPECT_EQ(l.tokens().size(), 1u) << body;
    // The literal starts at offset 0, so the length of its token must equal the position after it.
    // A decoder that moved without extending the token would fail here.
    EXPECT_EQ(l.tokens()[0].length, l.pos()) << body;
    return result;
}

// A body after the opening quote and what the decoder makes of it, or the error.
struct BodyCase {
    std::string body;
    std::string decoded;
};

// KVON mode: KVONParser reads its strings with a routine of its own, so the decoder's KVON branch
// is tested alone. So are the dialect's bodies that a parse cannot show as decoded text: an escaped
// interpolation start, which the parse then interpolates, and a NUL byte, which it refuses first.
TEST(QuotedText, DecodeEscapesAlone) {
    const std::string smile = "\xF0\x9F\x98\x80";
    const BodyCase kvon[] = {
        {"abc\"", "abc"},
        {"\"", ""},
        {"\\n\\r\\t\"", "\n\r\t"},
        {"\\\\\\\"\"", "\\\""},
        {"\\a\\f\\v\"", "afv"},
        // octal
        {"\\101\"", "A"},
        {"\\1012\"", "A2"},
        {"\\18\"", std::string("\x01") + "8"},
        {"\\0\"", std::string(1, '\0')},
        {"\\377\"", "\xFF"},
        {"\\400\"", "error 1: octal escape is outside the byte range"},
        // hexadecimal
        {"\\x41\"", "x41"},
        {"\\x0041\"", "x0041"},
        {"\\x{41}\"", "x{41}"},
        {"\\x4g\"", "x4g"},
        {"\\x100\"", "x100"},
        {"\\x\"", "x"},
        {"\\x{}\"", "x{}"},
        {"\\x{41\"", "x{41"},
        // delimited octal
        {"\\o{101}\"", "o{101}"},
        {"\\o{400}\"", "o{400}"},
        {"\\o101\"", "o101"},
        {"\\o{8}\"", "o{8}"},
        // Unicode
        {"\\u0041\"", "A"},
        {"\\u00e9\"", "\xC3\xA9"},
        {"\\u{1F600}\"", "error 1: invalid Unicode escape"},
        {"\\u{41}\"", "error 1: invalid Unicode escape"},
        {"\\U0001F600\"", "U0001F600"},
        {"\\u{110000}\"", "error 1: invalid Unicode escape"},
        {"\\U00110000\"", "U00110000"},
        {"\\uD83D\\uDE00\"", smile},
        {"\\uDE00\"", "error 1: unpaired low Unicode surrogate"},
        {"\\uD83Dx\"", "error 1: expected low Unicode surrogate"},
        {"\\uD83D\\u0041\"", "error 1: invalid low Unicode surrogate"},
        {"\\U0000D800\"", "U0000D800"},
        {"\\u{D800}\"", "error 1: invalid Unicode escape"},
        {"\\u12\"", "error 1: invalid Unicode escape"},
        {"\\U0041\"", "U0041"},
        // named characters
        {"\\N{LATIN SMALL LETTER A}\"", "N{LATIN SMALL LETTER A}"},
        {"\\N{GRINNING FACE}!\"", "N{GRINNING FACE}!"},
        {"\\NX\"", "NX"},
        {"\\N{LATIN SMALL\n}\"", "N{LATIN SMALL\n}"},
        {"\\N{LATIN\"}\"", "N{LATIN"},
        {"\\N{LATIN'}\"", "N{LATIN'}"},
        {"\\N{LATIN", "error 1: unexpected EOF"},
        {"\\N{NO SUCH CHARACTER}\"", "N{NO SUCH CHARACTER}"},
        // the regex escape set keeps its backslash
        {"\\d\\w\\.\\b\\(\\}\"", "\\d\\w\\.\\b\\(\\}"},
        // other escaped bytes stand for themselves
        {"\\q\\$\\'\\e\\8\"", "q$'e8"},
        {"\\\nx\"", "\nx"},
        {"\\${x}\"", "${x}"},
        {"u\"", "u"},
        // the end of the source and NUL bytes
        {"abc", "error 1: unexpected EOF"},
        {"a\\", "error 1: unexpected EOF"},
        {std::string("a\0b\"", 4), "error 1: unexpected EOF"},
    };
    for (const BodyCase& c : kvon)
        EXPECT_EQ(decode(c.body, true), c.decoded) << c.body;
    // The explicit length 4 keeps the NUL inside the string, since construction from a plain
    // literal would stop at it. The decoder takes that byte for the end of the source.
    const BodyCase dialect[] = {
        {"\\${x}\"", "${x}"},
        {std::string("a\0b\"", 4), "error 1: unexpected EOF"},
    };
    for (const BodyCase& c : dialect)
        EXPECT_EQ(decode(c.body, false), c.decoded) << c.body;
}

TEST(QuotedText, LineMap) {
    // Decoded: a NL b NL c, the second newline escaped, then a 4-byte character.
    Lexer l("\"a\nb\\\nc\\u{1F600}\"");
    l.p.token(2, 1);
    CVector<uint32_t> lines;
    EXPECT_EQ(l.p.quotedText(&lines), "a\nb\nc\xF0\x9F\x98\x80");
    EXPECT_EQ(l.line(), 3u);
    EXPECT_EQ(lines, (CVector<uint32_t>{1, 1, 2, 2, 3, 3, 3, 3, 3}));
    EXPECT_EQ(l.pos(), l.text.size());
}

// The map holds absolute lines, counted from the current line of the parser, and that counter
// moves on with the decoding.
TEST(QuotedText, LineMapStartsAtCurrentLine) {
    Lexer l("\"x\ny\"");
    KXParserTestAccess::setLine(l.p, 7);
    l.p.token(2, 1);
    CVector<uint32_t> lines;
    EXPECT_EQ(l.p.quotedText(&lines), "x\ny");
    EXPECT_EQ(lines, (CVector<uint32_t>{7, 7, 8}));
    EXPECT_EQ(l.line(), 8u);
}

// The text starts after the backslash. False means that this routine does not handle the escape:
// output and position stay as they were, so the caller can still treat the byte in its own way.
// The end of the text also declines and does not throw.
TEST(QuotedText, StringEscapeDeclines) {
    const char* declined[] = {"n", "\\", "\"", "q", "b", "$", ""};
    for (const char* text : declined) {
        Lexer l(text);
        l.openToken(2);
        cstr out = "k";
        EXPECT_FALSE(l.p.stringEscape(out)) << text;
        EXPECT_EQ(out, "k") << text;
        EXPECT_EQ(l.pos(), 0u) << text;
    }
    // KVON mode declines every escape.
    const char* kvon[] = {"101", "a", "x41", "u0041", "N{X}"};
    for (const char* text : kvon) {
        Lexer l(text, true);
        l.openToken(2);
        cstr out;
        EXPECT_FALSE(l.p.stringEscape(out)) << text;
        EXPECT_EQ(l.pos(), 0u) << text;
    }
}

// The value is appended to what the output already holds: 0x7A is z, which makes ">z". The token
// was opened empty, so its length 5 is the size of "x{7A}".
TEST(QuotedText, StringEscapeConsumesIntoToken) {
    Lexer l("x{7A}rest");
    l.openToken(2);
    cstr out = ">";
    EXPECT_TRUE(l.p.stringEscape(out));
    EXPECT_EQ(out, ">z");
    EXPECT_EQ(l.rest(), "rest");
    EXPECT_EQ(l.tokens()[0].length, 5u);
}

// The arguments are the base, the most digits to take, the largest value and whether the full
// count is required. At least one digit is needed in any case.
TEST(QuotedText, EscapeDigits) {
    struct Case {
        const char* text;
        uint32_t base;
        uint64_t count;
        uint32_t maximum;
        bool exact;
        uint32_t value;
        uint64_t consumed;
        const char* error;
    };
    // The value is checked before a digit is consumed: 77 in octal is 63, a third 7 would make
    // 511, so the error comes with 2 bytes consumed. For "3777" the count stops after 377, which
    // is 255 and fits. Leading zeros do not add to the value, so ten digits can still give 0x41.
    const Case cases[] = {
        {"777", 8, 3, 255, false, 0, 2, "1: escape value is out of range"},
        {"3777", 8, 3, 255, false, 0377, 3, nullptr},
        {"fF9g", 16, ~uint64_t(0), 0xFFFF, false, 0xFF9, 3, nullptr},
        {"0000000041", 16, ~uint64_t(0), 0xFF, false, 0x41, 10, nullptr},
        {"12", 16, 4, 0xFFFF, true, 0, 2, "1: expected escape digits"},
        {"12", 16, 4, 0xFFFF, false, 0x12, 2, nullptr},
        {"g", 16, 4, 0xFFFF, false, 0, 0, "1: expected escape digits"},
        {"", 8, 3, 255, false, 0, 0, "1: expected escape digits"},
        {"10FFFF", 16, 8, 0x10FFFF, false, 0x10FFFF, 6, nullptr},
        {"110000", 16, 8, 0x10FFFF, false, 0, 5, "1: escape value is out of range"},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        l.openToken(2);
        // The value stays 0 when the call throws, as the rows with an error expect. The position
        // is compared for those rows too, because digits accepted before the error stay consumed.
        uint32_t value = 0;
        EXPECT_EQ(errorOf([&] { value = l.p.escapeDigits(c.base, c.count, c.maximum, c.exact); }),
                  c.error ? c.error : "<no error>")
            << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(l.pos(), c.consumed) << c.text;
    }
}

// A matching byte is consumed into the last token; a mismatch or the end of the text returns false
// and changes nothing.
TEST(QuotedText, AcceptInToken) {
    Lexer l("{}");
    l.openToken(2);
    EXPECT_FALSE(l.p.acceptInToken('}'));
    EXPECT_TRUE(l.p.acceptInToken('{'));
    EXPECT_TRUE(l.p.acceptInToken('}'));
    EXPECT_FALSE(l.p.acceptInToken('}'));
    EXPECT_EQ(l.tokens()[0].length, 2u);
}

TEST(QuotedText, Spelling) {
    struct Case {
        std::string literal;
        std::string spelling; // or the error
    };
    const Case cases[] = {
        {"\"abc\"", "\"abc\""},
        {"\"a\\d\"", "\"a\\\\d\""},
        {"\"\\b\\.\\(\"", "\"\\\\b\\\\.\\\\(\""},
        {"\"\\\\d\"", "\"\\\\d\""},
        {"\"\\u0041\"", "\"A\""},
        {"\"\\u00e9\"", "\"\xC3\xA9\""},
        {"\"\\u0001\\u001F\\u007F\"", "\"\\001\\037\\177\""},
        {"\"\\u0000\"", "\"\\000\""},
        {"\"\\u0022\\u005C\"", "\"\\\"\\\\\""},
        {"\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\""},
        {"\"\\u{41}\\N{X}\\x41\\n\\\"\"", "\"\\u{41}\\N{X}\\x41\\n\\\"\""},
        {"\"\\d\"_x", "\"\\\\d\"_x"},
        {"u8\"\\d\\u0041\"", "u8\"\\d\\u0041\""},
        {"R\"(\\d)\"", "R\"(\\d)\""},
        {"'\\d'", "'\\d'"},
        {"\"\\u12\"", "error 1: invalid Unicode escape"},
        {"\"\\uDE00\"", "error 1: unpaired low Unicode surrogate"},
        {"\"\\uD83D\"", "error 1: expected low Unicode surrogate"},
        {"\"\\uD83D\\n\"", "error 1: expected low Unicode surrogate"},
        {"\"\\uD83D\\u0041\"", "error 1: invalid low Unicode surrogate"},
        {"\"\\uD83D\\u00\"", "error 1: invalid Unicode escape"},
    };
    for (const Case& c : cases) {
        Lexer l(c.literal);
        std::string spelling;
        // The two offsets enclose the whole literal with its quotes, prefix and suffix.
        const std::string e = errorOf([&] { spelling = l.p.quotedSpelling(0, c.literal.size()); });
        EXPECT_EQ(e == "<no error>" ? spelling : "error " + e, c.spelling) << c.literal;
        EXPECT_EQ(l.pos(), 0u) << c.literal;
    }
}

// Literals inside a marked range are C++ already and are copied as written. The first one fills
// bytes 2 to 13 exactly, the second starts at 14 and still gets its backslash doubled.
TEST(QuotedText, SpellingInsideCppTokenRange) {
    Lexer l("x \"a\\d\\u0041\" \"\\d\"");
    // The range covers the first literal only.
    detail::CppTokenContext context(l.p.source(), CVector<detail::CppTokenContext::Range>{{2, 13}});
    EXPECT_EQ(l.p.quotedSpelling(2, 13), "\"a\\d\\u0041\"");
    EXPECT_EQ(l.p.quotedSpelling(14, 18), "\"\\\\d\"");
    // A context of another text changes nothing.
    const std::string other = l.text;
    // This text has the same bytes but another address, and contexts are matched by address. Its
    // range over all 18 bytes therefore does not apply to the parser's source.
    detail::CppTokenContext foreign(other.data(), CVector<detail::CppTokenContext::Range>{{0, 18}});
    EXPECT_EQ(l.p.quotedSpelling(14, 18), "\"\\\\d\"");
}

// Reads four digits at a given offset without moving. At 0 the x is not a digit, at 4 three bytes
// are left, and 100 lies beyond the text; all three give the same message, so no caller has to
// check the bounds first.
TEST(QuotedText, HexQuadAt) {
    Lexer l("x00aF12");
    EXPECT_EQ(l.p.hexQuadAt(1), 0x00AFu);
    EXPECT_EQ(l.p.hexQuadAt(3), 0xAF12u);
    EXPECT_EQ(errorOf([&] { l.p.hexQuadAt(0); }), "1: invalid Unicode escape");
    EXPECT_EQ(errorOf([&] { l.p.hexQuadAt(4); }), "1: invalid Unicode escape");
    EXPECT_EQ(errorOf([&] { l.p.hexQuadAt(100); }), "1: invalid Unicode escape");
    EXPECT_EQ(l.pos(), 0u);
}

} // namespace
} // namespace vx
