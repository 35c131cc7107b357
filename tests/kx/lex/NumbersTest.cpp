// Numeric literals: every form of the C++ grammar with the dialect's suffixes, the strict KVON
// grammar, their refusals and the number token.
#include "kx/KXParserTestAccess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <vx/KXParser.h>

#include "kx/lex/CppTokenContext.h"
#include "support/KVONCanonical.h"

namespace vx {
namespace {

using test::errorOf;
using test::Lexer;

// Seventeen significant digits tell any two different doubles apart, so a rounding error in the
// last bit shows as a different text. The longest result, with sign, point and a three-digit
// exponent, fits in the 40 bytes.
std::string floatText(double d) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "f:%.17g", d);
    return buffer;
}

// A value as text: i:42, f:1.5, "text", Name(arguments). A node whose hash does not fit its name
// and arity is marked.
std::string describe(const cvar& v) {
    if (v.isInteger()) return "i:" + std::to_string(static_cast<long long>(v));
    if (v.isFloat()) return floatText(static_cast<double>(v));
    if (v.isString()) return "\"" + std::string(static_cast<const cstr&>(v)) + "\"";
    if (v.isFunction()) {
        const cvar::cfunc& f = v.asFunction();
        std::string out = f.name + "(";
        // Arguments are described recursively, so a wrong hash in a nested node also shows up in
        // the text.
        for (size_t i = 0; i < f.args.size(); ++i)
            out += (i ? ", " : "") + describe(f.args[i]);
        out += ")";
        // The node is rebuilt from its name and a copy of its arguments, and the two hashes are
        // compared. A node with a stale hash gets "!hash" appended, which makes the text
        // comparison in the caller fail.
        cvar::vector_t copy = f.args;
        if (!(cvar::cfunc(f.name, std::move(copy)).hash == f.hash)) out += "!hash";
        return out;
    }
    // Other kinds print their tag, so an unexpected value gives a readable mismatch.
    return "<kind " + std::to_string(v.tag()) + ">";
}

// An empty `rest` means that the literal must use up the whole source. For an error, `rest` is not
// compared.
struct Case {
    std::string source;
    std::string result; // the description, or the message of the error with its line prefix
    std::string rest = "";
};

// Reads the literal of `source`; a leading '-' is taken as consumed by the caller, at `start`.
std::string read(Lexer& l) {
    // After a minus the position is 1 while `number` still receives 0, the offset of the sign.
    // That gap is how the sign reaches the number routine; without a minus both are 0.
    const bool minus = !l.text.empty() && l.text[0] == '-';
    l.at(minus ? 1 : 0);
    try {
        return describe(l.p.number(0));
    } catch (const CError& e) {
        return e.message();
    }
}

// The number routine alone, for what a whole parse cannot show: the bytes a literal leaves to its
// caller, and input the parse refuses before any number is read.
void check(const std::vector<Case>& cases, bool kvon) {
    for (const Case& c : cases) {
        Lexer l(c.source, kvon);
        EXPECT_EQ(read(l), c.result) << c.source;
        // `rfind` with position 0 matches only at the very start, so this is a prefix test.
        // Results that begin with the line prefix are errors, and for those the read position is
        // left unchecked.
        if (c.result.rfind("1: ", 0) != 0) {
            EXPECT_EQ(l.rest(), c.rest) << c.source;
        }
    }
}

// Source text and the expected tree as KVON text (compared in the canonical form, which tells
// integers from floats), or the message of the error.
struct ParseCase {
    std::string source;
    std::string tree;
    // Empty means that the parse must succeed. When it is set, `tree` is ignored.
    std::string error = "";
};

// Each source read whole by the public parse, the dialect's expression parse or KVONParser: the
// tree, with valid node hashes, and one number token that ends with the text; or the parse error.
void parses(const std::vector<ParseCase>& cases, bool kvon) {
    for (const ParseCase& c : cases) {
        // The loop runs many cases through the same assertions, so the trace adds the source to
        // each failure message.
        SCOPED_TRACE(c.source);
        // New parsers for each case keep the token list free of tokens from an earlier source.
        KXParser dialect;
        KVONParser value;
        // The call is wrapped so that the same parse can run under `errorOf` for refused sources
        // or directly for accepted ones.
        const auto parse = [&] {
            return kvon ? value.parse(cstr(c.source), false) : dialect.parseExpr(cstr(c.source));
        };
        if (!c.error.empty()) {
            EXPECT_EQ(errorOf<CParseError>(parse), c.error);
            continue;
        }
        const cvar tree = parse();
        EXPECT_EQ(test::canonical(tree), test::kvonTree(c.tree));
        EXPECT_TRUE(test::hashesValid(tree));
        const CVector<KXParser::Token>& tokens = kvon ? value.tokens() : dialect.tokens();
        // A leading minus adds no token of its own, so "-42" also yields exactly one.
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].kind(), 9);
        EXPECT_EQ(tokens[0].end(), c.source.size());
    }
}

// Values up to 2147483647 become integers; larger ones stay as a Number node with their source
// text, separators included. The magnitude is tested before the sign, so "-2147483648" becomes Neg
// around a Number although it would fit in 32 bits. The largest unsigned 64-bit value,
// 18446744073709551615, is still accepted and the next one is refused.
TEST(Numbers, DecimalIntegers) {
    parses({{"42", "42"},
            {"-42", "-42"},
            {"0", "0"},
            {"2147483647", "2147483647"},
            {"-2147483647", "-2147483647"},
            {"2147483648", "Number(\"2147483648\")"},
            {"-2147483648", "Neg(Number(\"2147483648\"))"},
            {"1'000", "1000"},
            {"1'000'000'000'000", "Number(\"1'000'000'000'000\")"},
            {"18446744073709551615", "Number(\"18446744073709551615\")"},
            {"18446744073709551616", "", "1: invalid or overflowing integer literal"},
            {"1'2'3", "123"}},
           false);
    // The routine stops at the first byte that cannot belong to the literal and leaves it for the
    // caller; a whole parse of "1+2" would go on to read the sum.
    check({{"42;", "i:42", ";"}, {"1+2", "i:1", "+2"}}, false);
}

// A separator needs a digit of the current base on both sides, so "0b1'2" fails although 2 is a
// decimal digit. Exponents may contain separators too.
TEST(Numbers, DigitSeparators) {
    parses({{"1'", "", "1: invalid digit separator"},
            {"1''0", "", "1: invalid digit separator"},
            {"1'a", "", "1: invalid digit separator"},
            {"0x1'g", "", "1: invalid digit separator"},
            {"0b1'2", "", "1: invalid digit separator"},
            {"1e1'0", "1e10"},
            {"0xF'F", "Hex(\"F'F\")"}},
           false);

    // Separators only between digits: a leading one ends the run before it.
    Lexer l("1'2'3x");
    // The result counts digits, not bytes: "1'2'3" gives 3 while the token grows by 5.
    l.openToken(9);
    EXPECT_EQ(l.p.digitSequence(10), 3u);
    EXPECT_EQ(l.rest(), "x");
    EXPECT_EQ(l.tokens().back().length, 5);
    // With no digit before it, the separator is neither an error nor consumed. The count is 0 and
    // the position stays put.
    Lexer lead("'1");
    lead.openToken(9);
    EXPECT_EQ(lead.p.digitSequence(10), 0u);
    EXPECT_EQ(lead.pos(), 0u);
    Lexer hex("fF9g");
    hex.openToken(9);
    EXPECT_EQ(hex.p.digitSequence(16), 3u);
}

// The node names the base and keeps the text after the prefix, including separators and suffix.
// For octal the prefix is just the first zero, so "00" leaves "0" and "0'17" leaves "'17". A lone
// zero with a suffix stays decimal. Hexadecimal values may fill 64 bits, and a seventeenth digit
// after a leading 1 overflows.
TEST(Numbers, PrefixedIntegers) {
    parses({{"017", "Octal(\"17\")"},
            {"0'17", "Octal(\"'17\")"},
            {"00", "Octal(\"0\")"},
            {"017u", "Octal(\"17u\")"},
            {"09", "", "1: invalid or overflowing integer literal"},
            {"0x", "", "1: expected literal digits"},
            {"0b", "", "1: expected literal digits"},
            {"0xg", "", "1: expected literal digits"},
            {"0x1F", "Hex(\"1F\")"},
            {"0XaBc", "Hex(\"aBc\")"},
            {"0xFF'FFul", "Hex(\"FF'FFul\")"},
            {"-0x10", "Neg(Hex(\"10\"))"},
            {"0xFFFFFFFFFFFFFFFF", "Hex(\"FFFFFFFFFFFFFFFF\")"},
            {"0x10000000000000000", "", "1: invalid or overflowing integer literal"},
            {"0b101", "Binary(\"101\")"},
            {"0B1'0", "Binary(\"1'0\")"},
            {"0b12", "", "1: invalid numeric literal suffix"},
            {"0u", "Number(\"0u\")"}},
           false);
    // In "0x1e+1" the `e` is a hexadecimal digit, so the plus is an operator and not an exponent
    // sign. A point is left unread after a binary literal, or when no hexadecimal digit or
    // exponent follows it.
    check({{"0b1.5", "Binary(\"1\")", ".5"}, {"0x1e+1", "Hex(\"1e\")", "+1"}, {"0x1.g", "Hex(\"1\")", ".g"}},
          false);
}

// A plain decimal literal that fits a double becomes a float value. One with a suffix, or one too
// large such as 1e400, is kept as text in a Number node, with Neg outside for a minus. Hexadecimal
// floats are also kept as text and must have a `p` exponent, so "0x1.8" is refused.
TEST(Numbers, FloatingLiterals) {
    parses({{"1.5", "1.5"},
            {"1e10", "1e10"},
            {"-1.5", "-1.5"},
            {"1.", "1.0"},
            {".5", "0.5"},
            {"0e5", "0.0"},
            {"1.e5", "100000.0"},
            {"1.E+5", "100000.0"},
            {"2.5e-1", "0.25"},
            {"1e400", "Number(\"1e400\")"},
            {"-1e400", "Neg(Number(\"1e400\"))"},
            {"1.em", "", "1: expected exponent digits"},
            {"1e+", "", "1: expected exponent digits"},
            {"1e", "", "1: expected exponent digits"},
            {"1.f", "Number(\"1.f\")"},
            {"1.L", "Number(\"1.L\")"},
            {"1.5f16", "Number(\"1.5f16\")"},
            {"1.5BF16", "Number(\"1.5BF16\")"},
            {"1.5f128", "Number(\"1.5f128\")"},
            {"-1.5f", "Neg(Number(\"1.5f\"))"},
            {"1.5u", "", "1: invalid numeric literal suffix"},
            {"1.5f8", "", "1: invalid numeric literal suffix"},
            {"0x1.8", "", "1: a hexadecimal floating literal requires an exponent"},
            {"0x1.8p3", "Number(\"0x1.8p3\")"},
            {"0x.8p-1", "Number(\"0x.8p-1\")"},
            {"0x1.ap2", "Number(\"0x1.ap2\")"},
            {"0x1.p2", "Number(\"0x1.p2\")"},
            {"0x1p1'0", "Number(\"0x1p1'0\")"},
            {"0x1p", "", "1: expected exponent digits"},
            {"0x1pf", "", "1: expected exponent digits"}},
           false);
    // A point with no digits after it still belongs to the literal when a blank or a closing
    // parenthesis follows.
    check({{"1. ", floatText(1), " "}, {"1.)", floatText(1), ")"}}, false);
}

// After an integer, the letters behind the point decide. An `e` commits to an exponent, so "1.ex"
// is an error and not a member `ex`; a lone `f` or `l` is a suffix. Other names leave the point
// unread: "1.size" gives 1 and ".size", and "1.lu" gives 1 because `lu` is no floating suffix.
TEST(Numbers, TheRadixPointOrAMemberAccess) {
    parses(
        {{"1.ex", "", "1: expected exponent digits"}, {"1.l", "Number(\"1.l\")"}, {"1.F", "Number(\"1.F\")"}},
        false);
    check({{"1.size", "i:1", ".size"},
           {"1..2", "i:1", "..2"},
           {"1.lu", "i:1", ".lu"},
           {"1.\xC3\xA9", "i:1", ".\xC3\xA9"},
           {"1._x", "i:1", "._x"}},
          false);
}

// The dialect accepts `f` on a decimal integer and inserts ".0" before it, so "1'0f" is stored as
// "1'0.0f". In "0x1f" the `f` is a digit, and binary literals do not take the suffix.
TEST(Numbers, IntegersWrittenAsFloats) {
    parses({{"1f", "Number(\"1.0f\")"},
            {"1F", "Number(\"1.0F\")"},
            {"1'0f", "Number(\"1'0.0f\")"},
            {"-1f", "Neg(Number(\"1.0f\"))"},
            {"0x1f", "Hex(\"1f\")"},
            {"0b1f", "", "1: invalid numeric literal suffix"}},
           false);
}

TEST(Numbers, StandardAndLibrarySuffixes) {
    std::vector<ParseCase> cases;
    for (const char* suffix :
         {"u", "U", "l", "L", "ll", "LL", "ul", "ull", "uLL", "lu", "llu", "LLU", "z", "uz", "zu", "Zu"})
        cases.push_back({std::string("10") + suffix, "Number(\"10" + std::string(suffix) + "\")"});
    // These are the chrono and complex suffixes of the standard library, then user-defined ones,
    // which must begin with an underscore.
    for (const char* suffix :
         {"h", "min", "s", "ms", "us", "ns", "d", "y", "i", "if", "il", "_km", "_", "_X1"})
        cases.push_back({std::string("10") + suffix, "Number(\"10" + std::string(suffix) + "\")"});
    // The two letters of `ll` must share their case, library suffixes are case-sensitive, and
    // `f16` needs a floating literal.
    for (const char* suffix : {"lL", "Ll", "ulL", "MS", "Min", "x", "uu", "lll", "zz", "f16", "\xC3\xA9"})
        cases.push_back({std::string("10") + suffix, "", "1: invalid numeric literal suffix"});
    cases.push_back({"1\xC3\xA9", "", "1: invalid numeric literal suffix"});
    cases.push_back({"1.5ms", "Number(\"1.5ms\")"});
    cases.push_back({"-2i", "Neg(Number(\"2i\"))"});
    cases.push_back({"0x1Fms", "Number(\"0x1Fms\")"});
    // With a library suffix the digits are kept as text and not converted, so a value beyond 64
    // bits passes here although the plain literal is refused.
    cases.push_back({"18446744073709551616ms", "Number(\"18446744073709551616ms\")"});
    // A leading zero still means octal under these suffixes, so 8 and 9 are refused with a message
    // of their own, while "07_x" keeps its zero in the text.
    cases.push_back({"09ms", "", "1: invalid integer literal digit"});
    cases.push_back({"08_x", "", "1: invalid integer literal digit"});
    cases.push_back({"07_x", "Number(\"07_x\")"});
    parses(cases, false);
}

// `n` takes integers only, while `v` takes floats as well. Both store a converted value: "017v" is
// 1*8+7 = 15. The minus goes inside the wrapper, unlike Neg around a Number. The limit is the
// signed 64-bit maximum, so 9223372036854775808n is out of range, and digits beyond unsigned 64
// bits fail earlier with the overflow message.
TEST(Numbers, DialectWrappers) {
    parses({{"7n", "UnsignedLong(7)"},
            {"7N", "UnsignedLong(7)"},
            {"-7n", "UnsignedLong(-7)"},
            {"0b11n", "UnsignedLong(3)"},
            {"9223372036854775807n", "UnsignedLong(9223372036854775807)"},
            {"9223372036854775808n", "", "1: numeric literal out of range"},
            {"0x8000000000000000v", "", "1: numeric literal out of range"},
            {"99999999999999999999n", "", "1: invalid or overflowing integer literal"},
            {"1.5n", "", "1: integer suffix requires an integer literal"},
            {"1e3N", "", "1: integer suffix requires an integer literal"},
            {"2.5v", "VarLiteral(2.5)"},
            {"-2.5V", "VarLiteral(-2.5)"},
            {"0xFFv", "VarLiteral(255)"},
            {"017v", "VarLiteral(15)"},
            {"-7v", "VarLiteral(-7)"},
            {"3000000000v", "VarLiteral(3000000000)"},
            {"1e400v", "", "1: numeric literal out of range"},
            {"09v", "", "1: invalid or overflowing integer literal"},
            {"\n1.5n", "", "2: integer suffix requires an integer literal"}},
           false);
}

TEST(Numbers, InsideACppTokenRangeTheSuffixFIsPlainCpp) {
    Lexer l("x = 1f + 1.0f + 2f;");
    // The context is not handed to the parser. Constructing it over the lexer's own buffer is
    // enough to mark the range, so it has to stay in scope during the reads below.
    detail::CppTokenContext context(l.text.data(), CVector<detail::CppTokenContext::Range>{{4, 10}});
    // The literals at 4 and 9 lie in the range and the one at 16 lies after it. So "1f" is
    // refused, "1.0f" is valid C++ and passes, and "2f" gets the dialect's rewrite to "2.0f".
    l.at(4);
    EXPECT_EQ(errorOf([&] { l.p.number(4); }), "1: invalid numeric literal suffix");
    l.at(9);
    EXPECT_EQ(describe(l.p.number(9)), "Number(\"1.0f\")");
    l.at(16);
    EXPECT_EQ(describe(l.p.number(16)), "Number(\"2.0f\")");
}

// The dialect's token starts after the minus, at 1, even though `number` is told that the literal
// starts at 0. Its length of 8 includes the prefix, the separator and the suffix, but not the
// parenthesis.
TEST(Numbers, TheTokenCoversTheLiteralWithoutItsSign) {
    Lexer l("-0x1F'FFu)");
    l.at(1);
    l.p.number(0);
    ASSERT_EQ(l.tokens().size(), 1u);
    EXPECT_EQ(l.tokens()[0].kind(), 9);
    EXPECT_EQ(l.tokens()[0].start(), 1u);
    EXPECT_EQ(l.tokens()[0].length, 8);
    EXPECT_EQ(l.rest(), ")");
}

// Messages take the parser's current line, not one counted from the text, and gain the file name
// in front when one is installed.
TEST(Numbers, ErrorsCarryTheLine) {
    Lexer l("1'");
    KXParserTestAccess::setLine(l.p, 7);
    EXPECT_EQ(errorOf([&] { l.p.number(0); }), "7: invalid digit separator");
    Lexer named("0x");
    KXParserTestAccess::install(named.p, named.text, "a.kx");
    EXPECT_EQ(errorOf([&] { named.p.number(0); }), "a.kx:1: expected literal digits");
}

// Unlike the dialect, KVON keeps integers over the whole signed 64-bit range and turns larger ones
// into floats. A float that overflows is an error: 1e309 is refused here, while the dialect keeps
// 1e400 as text. Prefixes, suffixes and leading zeros are refused, and a point needs digits on
// both sides.
TEST(Numbers, KvonGrammar) {
    const std::vector<ParseCase> cases = {
        {"0", "0"},
        {"-0", "0"},
        {"12", "12"},
        {"-3.25e-2", "-0.0325"},
        {"1E5", "100000.0"},
        {"2e+2", "200.0"},
        {"0.5", "0.5"},
        {"01", "", "1: leading zero in number"},
        {"-01", "", "1: leading zero in number"},
        {"1.", "", "1: expected a digit after decimal point"},
        {"1.e5", "", "1: expected a digit after decimal point"},
        {"1e", "", "1: expected exponent digits"},
        {"1e-", "", "1: expected exponent digits"},
        {"1x", "", "1: invalid character after number"},
        {"1.5.3", "", "1: invalid character after number"},
        {"1_", "", "1: invalid character after number"},
        {"1#", "", "1: invalid character after number"},
        {"0x1F", "", "1: invalid character after number"},
        {"1e5f", "", "1: invalid character after number"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "9223372036854775808.0"},
        {"-9223372036854775809", "-9223372036854775809.0"},
        {"123456789012345678901234567890", "123456789012345678901234567890.0"},
        {"1e309", "", "1: number is outside the supported numeric range"},
        {"-1e309", "", "1: number is outside the supported numeric range"},
        {"7n", "", "1: invalid character after number"},
    };
    parses(cases, true);
    // A separator or a byte above ASCII simply ends the number and is left to the caller, whereas
    // a letter directly after the digits is an error.
    check({{"", "1: expected a digit"},
           {"-", "1: expected a digit"},
           {"-a", "1: expected a digit"},
           {".5", "1: expected a digit"},
           {"1\xC3\xA9", "i:1", "\xC3\xA9"},
           {"1'000", "i:1", "'000"},
           {"7,", "i:7", ","}},
          true);
}

// Here the token includes the sign, starting at 1 with length 2, while the dialect's number token
// begins after it. The position is set past the minus, and the argument 1 gives its offset.
TEST(Numbers, KvonTokenStartsAtTheMinus) {
    Lexer l("[-5]", true);
    l.at(2);
    EXPECT_EQ(describe(l.p.number(1)), "i:-5");
    ASSERT_EQ(l.tokens().size(), 1u);
    EXPECT_EQ(l.tokens()[0].kind(), 9);
    EXPECT_EQ(l.tokens()[0].start(), 1u);
    EXPECT_EQ(l.tokens()[0].length, 2);
    EXPECT_EQ(l.rest(), "]");
}

} // namespace
} // namespace vx
