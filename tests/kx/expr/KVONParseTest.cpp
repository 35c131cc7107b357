// KVON texts read end to end through vx::KVONParser: every form of value, the operators, the limits,
// the positioned errors, extended mode and files. A few dialect expressions check the parts of the
// expression frame that KVON does not reach.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include <vx/KVONWriter.h>
#include <vx/KXParser.h>

#include "kx/RepeatedText.h"

#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"
#include "kx/expr/ExpandEnvironment.h"
#include "kx/lex/KVONDirectReader.h"
#include "support/KVONCanonical.h"
#include "support/TempDir.h"

namespace vx {
namespace {

using test::canonical;

// Gives the canonical form of the value, with a new parser for each call so that no parser state
// passes between cases. A parse error leaves as an exception, which expectCases and the
// EXPECT_NO_THROW checks rely on.
std::string parsed(const std::string& text, bool extended = false) {
    KVONParser parser;
    return canonical(parser.parse(cstr(text), extended));
}

// The message of the parse error that reading `text` gives.
std::string parseErrorOf(const std::string& text, bool extended = false) {
    return errorOf<CParseError>([&] {
        KVONParser parser;
        parser.parse(cstr(text), extended);
    });
}

// value is the canonical form, which keeps kinds apart: a float has a leading f (1.5 gives f1.5),
// a string keeps its quotes and a symbol has none. Map keys are printed bare and sorted, so a
// quoted and a bare key look the same.
struct Case {
    const char* text;
    const char* value;
};

void expectCases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            EXPECT_EQ(parsed(c.text), c.value);
        } catch (const CError& e) {
            ADD_FAILURE() << "failed: " << e.message();
        }
    }
}

// Both ends of the 64-bit integer range stay integers, and -0.0 keeps its sign. The lower-case
// words true, false, null and none are values, while True and nullptr come back as symbols. A byte
// order mark and comments around the value are skipped.
TEST(KVONParse, Scalars) {
    expectCases({
        {"0", "0"},
        {"42", "42"},
        {"-5", "-5"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.5", "f1.5"},
        {"-0.0", "f-0"},
        {"1e+17", "f1e+17"},
        {"0.10000000000000001", "f0.10000000000000001"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {"none", "none"},
        {"True", "True"},
        {"nullptr", "nullptr"},
        {"abc_1#x", "abc_1#x"},
        {"#tag", "#tag"},
        {"_", "_"},
        {"\xEF\xBB\xBF 7", "7"},
        {"  // comment\n/* block */ 8 // after", "8"},
    });
}

TEST(KVONParse, Strings) {
    expectCases({
        {R"("")", R"("")"},
        {R"("a\tb\n")", R"("a\x09b\x0a")"},
        {R"("q\"q\\ \/")", R"("q\x22q\x5c /")"},
        {R"("\u00e9")", R"("\xc3\xa9")"},
        {R"("\ud83d\ude00")", R"("\xf0\x9f\x98\x80")"},
        {R"("\u0000x")", R"("\x00x")"},
        {R"('it\'s')", R"("it's")"},
        {R"('say "hi"')", R"("say \x22hi\x22")"},
        {"\"caf\xC3\xA9\"", R"("caf\xc3\xa9")"},
        // Extended-mode references are text in plain mode.
        {R"k("$(HOME)/x")k", R"k("$(HOME)/x")k"},
    });
}

// White space decides whether a minus separates items or subtracts: 1 -2 is two items, while 1 - 2
// and 1-2 are one Sub. In the same way x[1] is an index and x [1] two items. A set opens with {|
// but closes with a plain }, although the canonical form prints |}; PositionedErrors has the
// refusal of that ending as input.
TEST(KVONParse, ListsAndSets) {
    expectCases({
        {"[]", "[]"},
        {"[1 2 3]", "[1 2 3]"},
        {"[1, 2, 3,]", "[1 2 3]"},
        {"[\n  1\n  2\n]", "[1 2]"},
        {"[1 -2]", "[1 -2]"},
        {"[1 - 2]", "[Sub(1 2)]"},
        {"[1-2]", "[Sub(1 2)]"},
        {"[a -b]", "[a Neg(b)]"},
        {"[a -(b)]", "[a Neg(b)]"},
        {"[a - -(1)]", "[Sub(a Neg(1))]"},
        {R"(["a" "b" 'c'])", R"(["a" "b" "c"])"},
        {"[[1 2] [3] []]", "[[1 2] [3] []]"},
        {"[{a: 1} {b: 2}]", "[{a: 1} {b: 2}]"},
        {"[x[1]]", "[Idx(x 1)]"},
        {"[x [1]]", "[x [1]]"},
        {"{|}", "{||}"},
        {"{|1 2 2}", "{|1 2|}"},
        {"{|b, a, \"c\"}", "{|\"c\" a b|}"},
        // Members equal by value are one member: the string "a" equals the symbol a.
        {"{|a \"a\"}", "{|a|}"},
        {"{|[1] {a: 1}}", "{|[1] {a: 1}|}"},
    });
}

// A leading value without a key is the head and is stored under the key #. A bare word directly
// before a comma or the closing brace becomes a string head, as in {abc}, but before a further key
// it stays a symbol, as in {Point x: 1}. A repeated key keeps the last value. Either : or = ends a
// key, except that in {a=: 1} the = belongs to the key.
TEST(KVONParse, Maps) {
    expectCases({
        {"{}", "{}"},
        {"{\n\n}", "{}"},
        {"{a: 1, b: 2}", "{a: 1, b: 2}"},
        {"{a: 1 b: 2}", "{a: 1, b: 2}"},
        {"{\n  a: 1\n  b: [1 2]\n}", "{a: 1, b: [1 2]}"},
        {"{a = 1, b=2}", "{a: 1, b: 2}"},
        {"{a: 1, a: 2}", "{a: 2}"},
        {"{a: 1, }", "{a: 1}"},
        {"{a: x b: \"y\" c: 'z' d: {e: f}}", R"({a: x, b: "y", c: "z", d: {e: f}})"},
        {"{a: none, b: null, c: true}", "{a: none, b: null, c: true}"},
        {R"({"a b": 1, 'c': 2, "": 3})", R"({: 3, a b: 1, c: 2})"},
        {"{a=: 1}", "{a=: 1}"},
        {"{true: 1, #x: 2}", "{#x: 2, true: 1}"},
        {"{Point x: 1 y: 2}", "{#: Point, x: 1, y: 2}"},
        {"{:Point x: 1}", "{#: Point, x: 1}"},
        {"{#: Point, x: 1}", "{#: Point, x: 1}"},
        {R"({"Point", x: 1})", R"({#: "Point", x: 1})"},
        {"{abc}", R"({#: "abc"})"},
        {"{abc, x: 1}", R"({#: "abc", x: 1})"},
        {"{1 a: 2}", "{#: 1, a: 2}"},
        {"{-1}", "{#: -1}"},
        {"{[1 2] a: 3}", "{#: [1 2], a: 3}"},
        {"{f(1) a: 3}", "{#: f(1), a: 3}"},
        {"{a / b}", "{#: Div(a b)}"},
        {"{a: 1 // note\n  b: /* c */ 2}", "{a: 1, b: 2}"},
        {"{a: {b: [1 {c: 2}]}}", "{a: {b: [1 {c: 2}]}}"},
        {"{a: 1 + 2 b: -3}", "{a: Add(1 2), b: -3}"},
    });
}

// At top level a line break between a name and its parenthesis still makes a call; inside a list
// the space in [f (1)] splits it into two items, and the parentheses around 1 leave no trace. A
// leading dot turns the name into c plus the capitalised word, and $007 drops its zeros to give
// __7.
TEST(KVONParse, Calls) {
    expectCases({
        {"f()", "f()"},
        {"f(1 2)", "f(1 2)"},
        {"f(1, 2,)", "f(1 2)"},
        {"f(1 -2)", "f(1 -2)"},
        {"f(1 - 2)", "f(Sub(1 2))"},
        {"f(g(x) [1] {a: 1})", "f(g(x) [1] {a: 1})"},
        {"f\n(1)", "f(1)"},
        {"[f (1)]", "[f 1]"},
        {"Add(1 2 3)", "Add(1 2 3)"},
        {".path", "cPath"},
        {".join(a b)", "cJoin(a b)"},
        {"$1", "__1"},
        {"$007", "__7"},
        {"$v", "Dot(__ second)"},
        {"$k", "Dot(__ first)"},
        {"$e", "__e"},
    });
}

// The expected trees fix precedence and grouping. Powers and assignments group to the right, - and
// / to the left, and => binds tighter than =. A minus directly before a digit belongs to the
// number, so -2^2 is Pow(-2 2), whereas -x^2 is Neg(Pow(x 2)).
TEST(KVONParse, Operators) {
    expectCases({
        {"1 + 2 * 3", "Add(1 Mul(2 3))"},
        {"(1 + 2) * 3", "Mul(Add(1 2) 3)"},
        {"a - b - c", "Sub(Sub(a b) c)"},
        {"a / b % c", "Mod(Div(a b) c)"},
        {"a = b = c", "Set(a Set(b c))"},
        {"2^3^2", "Pow(2 Pow(3 2))"},
        {"2 ^ 3", "Pow(2 3)"},
        {"-x^2", "Neg(Pow(x 2))"},
        {"-2^2", "Pow(-2 2)"},
        {"-(5)", "Neg(5)"},
        {"!!x", "Not(Not(x))"},
        {"!a == b", "EQ(Not(a) b)"},
        {"a != b", "NE(a b)"},
        {"a < b == c >= d", "EQ(LT(a b) GE(c d))"},
        {"a <= b", "LE(a b)"},
        {"a > b", "GT(a b)"},
        {"a && b || c", "Or(And(a b) c)"},
        {"a || b && c", "Or(a And(b c))"},
        {"a = b => c", "Set(a Yields(b c))"},
        {"a => b = c", "Set(Yields(a b) c)"},
        {"\"a\" + [1] + {k: v}", R"(Add(Add("a" [1]) {k: v}))"},
        // A word at top level takes the line breaks after it; a number does not.
        {"a\n+ 2", "Add(a 2)"},
    });
}

struct ErrorCase {
    std::string text;
    const char* message;
};

TEST(KVONParse, PositionedErrors) {
    const ErrorCase cases[] = {
        {"", "1: expected KVON value"},
        {"[", "1: expected KVON operand"},
        {"[1", "1: unexpected EOF"},
        {"[1\n2\n", "3: unexpected EOF"},
        {"{a: 1", "1: unexpected EOF"},
        {"f(1", "1: unexpected EOF"},
        {"(1", "1: unexpected EOF"},
        {"{|1", "1: unexpected EOF"},
        {"{", "1: parse error"},
        {"{abc", "1: unexpected EOF in map key"},
        {"1 2", "1: unexpected text after KVON value"},
        {"[1]]", "1: unexpected text after KVON value"},
        {R"("a" "b")", "1: parse error"},
        {"a [1]", "1: parse error"},
        {"a {b: 1}", "1: parse error"},
        {"a:b", "1: unexpected ':' in KVON expression"},
        {"{a: b:c}", "1: unexpected ':' in KVON expression"},
        {"a | b", "1: expected '||' in KVON expression"},
        {"{|1 2|}", "1: expected '||' in KVON expression"},
        {"a.b", "1: invalid KVON operator"},
        {"a ? b", "1: invalid KVON operator"},
        {"a += 1", "1: invalid KVON operator"},
        {"a++", "1: invalid KVON operator"},
        {"1 +", "1: expected KVON operand"},
        {"* 2", "1: expected KVON operand"},
        {"()", "1: parse error"},
        {"a&&b", "1: parse error"},
        {"[1]#", "1: parse error"},
        {"{a: 1, b}", "1: parse error"},
        {"{a: 1, :b}", "1: parse error"},
        {"{a: 1 {b: 2}}", "1: parse error"},
        {"{a: 1,, b: 2}", "1: parse error"},
        {"1\n+ 2", "2: unexpected text after KVON value"},
        {"{a: 1 / b: 2}", "1: unexpected ':' in KVON expression"},
        {"{a: 1, / b}", "1: parse error"},
        {"{\n  a: 1\n  b: 2 3\n}", "3: parse error"},
        {"{a: }", "1: expected KVON operand"},
        {"@", "1: parse error"},
        {"\\", "1: parse error"},
        {"\xC3\xA9", "1: parse error"},
        {"x\xC3\xA9", "1: parse error"},
        {"\"abc", "1: unescaped control character or EOF in string"},
        {R"("\q")", "1: invalid string escape"},
        {R"("\'")", "1: invalid string escape"},
        {R"("\ude00")", "1: unpaired low Unicode surrogate"},
        {"\"\xC0\x80\"", "1: invalid UTF-8 leading byte"},
        {"$", "1: unexpected EOF"},
        {"$99999999999999999999", "1: invalid $ variable"},
        {"00", "1: leading zero in number"},
        {"[\n\n\"a\" : 1]", "3: unexpected ':' in KVON expression"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseErrorOf(c.text), c.message);
    }
}

// The last three cases have proper leading and continuation bytes and fail on the decoded value:
// E0 80 80 is an overlong form, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives
// 0x110000, just above the Unicode maximum 0x10FFFF. The cut sequences C3 and E2 82 fail at
// whatever byte follows them, here a colon, a quote, a letter or a brace.
TEST(KVONParse, BareKeysAreHeldToTheUtf8RuleOfQuotedKeys) {
    const struct {
        const char* bytes;
        const char* message;
    } cases[] = {
        {"\xFF", "invalid UTF-8 leading byte"},          {"\x80", "invalid UTF-8 leading byte"},
        {"\xC0\x80", "invalid UTF-8 leading byte"},      {"\xC3", "invalid UTF-8 continuation byte"},
        {"\xE2\x82", "invalid UTF-8 continuation byte"}, {"\xE0\x80\x80", "invalid UTF-8 code point"},
        {"\xED\xA0\x80", "invalid UTF-8 code point"},    {"\xF4\x90\x80\x80", "invalid UTF-8 code point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string bytes = c.bytes;
        EXPECT_EQ(parseErrorOf("{a" + bytes + ": 1}"), std::string("1: ") + c.message);
        EXPECT_EQ(parseErrorOf("{\"a" + bytes + "\": 1}"), std::string("1: ") + c.message);
        EXPECT_EQ(parseErrorOf("{\n  b: 2\n  a" + bytes + "b = 1\n}"), std::string("3: ") + c.message);
        EXPECT_EQ(parseErrorOf("{a" + bytes + "}"), std::string("1: ") + c.message); // a bare head word
    }
    // Well-formed sequences of every length stay part of the key, and the key survives a write and a
    // read (the writer quotes it).
    const std::string key = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    KVONParser parser;
    const cvar map = parser.parse(cstr("{" + key + ": 1}"), false);
    ASSERT_EQ(map.tag(), cvar::Map);
    EXPECT_EQ(map.asMap().count(cstr(key)), 1u);
    std::ostringstream written;
    kvonWriter(written, map, cstr(), 100, false);
    EXPECT_EQ(canonical(parser.parse(cstr(written.str()), false)), canonical(map));
}

TEST(KVONParse, NestingLimitsUseNoNativeStack) {
    // Every bracket holds two states of the 511 a parse may keep.
    EXPECT_EQ(parsed(repeat("[", 255) + "1" + repeat("]", 255)), repeat("[", 255) + "1" + repeat("]", 255));
    // 255 brackets hold 510 states, within the 511; 256 would need 512. Parentheses and maps below
    // have the same edge.
    EXPECT_EQ(parseErrorOf(repeat("[", 256) + "1" + repeat("]", 256)), "1: parser nesting limit exceeded");
    EXPECT_EQ(parsed(repeat("(", 255) + "1" + repeat(")", 255)), "1");
    EXPECT_EQ(parseErrorOf(repeat("(", 256) + "1" + repeat(")", 256)), "1: parser nesting limit exceeded");
    EXPECT_EQ(parsed(repeat("{a: ", 255) + "1" + repeat("}", 255)),
              repeat("{a: ", 255) + "1" + repeat("}", 255));
    EXPECT_EQ(parseErrorOf(repeat("{a: ", 256) + "1" + repeat("}", 256)), "1: parser nesting limit exceeded");
    EXPECT_EQ(parseErrorOf(repeat("f(", 256) + ")"), "1: parser nesting limit exceeded");
    // A hostile text far deeper than any native stack fails the same way, at once.
    EXPECT_EQ(parseErrorOf(repeat("[", 1000000)), "1: parser nesting limit exceeded");
    EXPECT_EQ(parseErrorOf(repeat("{|", 1000000)), "1: parser nesting limit exceeded");
}

// Two limits are told apart by their messages: value depth for trees that grow to the left,
// expression depth for operands that nest to the right or behind prefixes. In the last case
// neither part is too deep alone, but 200 brackets and 100 additions put the innermost 1 at 300
// levels, over the 255 allowed.
TEST(KVONParse, ExpressionDepthLimits) {
    // A left-nested chain puts its first operand one level deeper per operator.
    EXPECT_NO_THROW(parsed("1" + repeat(" + 1", 255)));
    EXPECT_EQ(parseErrorOf("1" + repeat(" + 1", 256)), "1: maximum KVON value depth exceeded");
    // Right operands and prefix operands nest the reduction itself.
    EXPECT_NO_THROW(parsed(repeat("a = ", 255) + "a"));
    EXPECT_EQ(parseErrorOf(repeat("a = ", 256) + "a"), "1: maximum KVON expression depth exceeded");
    // Three minus signs in a row are three negations; no pair of them is taken as a decrement.
    EXPECT_EQ(parsed(repeat("-", 3) + "x"), "Neg(Neg(Neg(x)))");
    EXPECT_NO_THROW(parsed(repeat("!", 255) + "x"));
    EXPECT_EQ(parseErrorOf(repeat("!", 256) + "x"), "1: maximum KVON expression depth exceeded");
    // A value built of brackets and an operator chain together is checked as a whole.
    EXPECT_EQ(parseErrorOf(repeat("[", 200) + "1" + repeat(" + 1", 100) + repeat("]", 200)),
              "1: maximum KVON value depth exceeded");
}

// Sets or unsets one environment variable for the length of a scope. The destructor removes the
// variable and does not bring back an earlier value, so use names that belong to these tests
// alone. The environment is shared by the whole process, so other threads would see the change.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // A null value means that the variable must be absent, so one inherited from the
        // surrounding environment is removed as well.
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() { ::unsetenv(name_); }

private:
    // Keeps the pointer, not a copy: the name has to outlive the object, as the string literals
    // used here do.
    const char* name_;
};

TEST(KVONParse, ExtendedModeExpandsStringValues) {
    ScopedEnv dir("TESSARIN_KVON_TEST_DIR", "/srv/data");
    ScopedEnv unset("TESSARIN_KVON_TEST_UNSET", nullptr);
    EXPECT_EQ(parsed(R"k("$(TESSARIN_KVON_TEST_DIR)/log")k", true), R"k("/srv/data/log")k");
    EXPECT_EQ(parsed(R"k('$(TESSARIN_KVON_TEST_DIR)')k", true), R"k("/srv/data")k");
    // Keys stay as written; a backslash before the dollar sign keeps the reference.
    EXPECT_EQ(
        parsed(
            R"k({"$(TESSARIN_KVON_TEST_DIR)": ["$(TESSARIN_KVON_TEST_DIR)" "\\$(TESSARIN_KVON_TEST_DIR)"]})k",
            true),
        R"k({$(TESSARIN_KVON_TEST_DIR): ["/srv/data" "\x5c$(TESSARIN_KVON_TEST_DIR)"]})k");
    // The inserted value is not expanded again; a dollar without "(" is text.
    ScopedEnv self("TESSARIN_KVON_TEST_SELF", "$(TESSARIN_KVON_TEST_DIR)");
    EXPECT_EQ(parsed(R"k("$(TESSARIN_KVON_TEST_SELF) $x $")k", true),
              R"k("$(TESSARIN_KVON_TEST_DIR) $x $")k");

    // Capturing has to start before the parse, since the warning is written during it. An unset
    // variable is not an error: the reference stays in the value as written.
    testing::internal::CaptureStderr();
    const std::string value = parsed(R"k("a$(TESSARIN_KVON_TEST_UNSET)b")k", true);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(value, R"k("a$(TESSARIN_KVON_TEST_UNSET)b")k");
    EXPECT_EQ(warning, "warning: invalid environment variable: TESSARIN_KVON_TEST_UNSET\n");

    EXPECT_EQ(parseErrorOf(R"k(["ok" "$(TESSARIN_KVON")k", true), "1: unterminated environment variable");
    // The error carries the line of the string, here the second, not the line where the list
    // began.
    EXPECT_EQ(parseErrorOf("[1\n\"$(\"]", true), "2: unterminated environment variable");
    EXPECT_EQ(parseErrorOf(R"k("$(A\u0000B)")k", true),
              "1: embedded null character in environment variable name");
}

TEST(KVONParse, Files) {
    test::TempDir dir;
    const std::string good = dir.file("settings.kcfg");
    test::writeFile(good, "// settings\n{\n  name: \"svc\"\n  ports: [80 443]\n  limits: {cpu: 2.5}\n}\n");
    KVONParser parser;
    EXPECT_EQ(canonical(parser.parseFile(good, false)),
              R"({limits: {cpu: f2.5}, name: "svc", ports: [80 443]})");

    const std::string bad = dir.file("bad.kcfg");
    test::writeFile(bad, "{\n  a: 1\n  b: 2 3\n}\n");
    try {
        parser.parseFile(bad, false);
        FAIL();
    } catch (const CParseError& e) {
        // A file's error puts the path before the line, where text from memory has the line alone.
        EXPECT_EQ(e.message(), bad + ":3: parse error");
        EXPECT_EQ(e.line(), 3);
    }
    const std::string missing = dir.file("missing.kcfg");
    try {
        parser.parseFile(missing, false);
        FAIL();
    } catch (const CError& e) {
        // No text was read, so the message names the path but has no line.
        EXPECT_EQ(e.message(), "failed to open input file: " + missing);
    }
    // The parser is reusable after a failure.
    EXPECT_EQ(canonical(parser.parse("[1]", false)), "[1]");
}

// Offsets count bytes from the start of the text. The name f, the string with its quotes, the
// number and the comment each give a token, the comment even though it follows the finished value;
// parentheses give none.
TEST(KVONParse, TokensOfAValue) {
    KVONParser parser;
    parser.parse(cstr(R"(f("x" 12) // c)"), false);
    const CVector<KVONParser::Token>& tokens = parser.tokens();
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0].kind(), 11);
    EXPECT_EQ(tokens[0].start(), 0u);
    EXPECT_EQ(tokens[0].length, 1u);
    EXPECT_EQ(tokens[1].kind(), 2);
    EXPECT_EQ(tokens[1].length, 3u);
    EXPECT_EQ(tokens[2].kind(), 9);
    EXPECT_EQ(tokens[3].kind(), 4);
}

// The 20000 entries are separated by nothing but line breaks. The count and the last entry
// together show that none was lost or merged.
TEST(KVONParse, LargeDocument) {
    std::string text = "{\n  items: [";
    for (int i = 0; i < 20000; ++i)
        text += "{id: " + std::to_string(i) + " name: \"n" + std::to_string(i) + "\" tags: [a b]}\n";
    text += "]\n}";
    KVONParser parser;
    const cvar value = parser.parse(cstr(text), false);
    const cvar& items = value.asMap().at("items");
    ASSERT_EQ(items.size(), 20000u);
    EXPECT_EQ(canonical(items[19999]), R"({id: 19999, name: "n19999", tags: [a b]})");
}

// The expression frame in the dialect, where KVON does not reach.
std::string dialect(const std::string& text) {
    // Errors come back as text with a prefix, so one table can hold both trees and failures.
    KXParser parser;
    try {
        return canonical(parser.parseExpr(cstr(text)));
    } catch (const CError& e) {
        return "error: " + e.message();
    }
}

// Spacing carries meaning here: a^b is Pow but a ^ b is BitXOr, and f(a=1) passes a map while f(a
// = 1) passes an assignment. Several texts read differently than in KVON: {} is an Initializer,
// (a) leaves a Paren, and f(...) is wrapped in a Call node.
TEST(ExpressionFrame, DialectForms) {
    const Case cases[] = {
        {"a + b * c", "Add(a Mul(b c))"},
        {"f(a==b)", "Call(f(EQ(a b)))"},
        {"f(a=1, b=2)", "Call(f({a: 1, b: 2}))"},
        {"f(a = 1)", "Call(f(Set(a 1)))"},
        {"f(\"a\"=1)", "Call(f({a: 1}))"},
        {"c1 ? c2 ? a : b : d", "Select(c1 Select(c2 a b) d)"},
        {"c ? x : y", "Select(c x y)"},
        {"a\n.b", "Dot(a b)"},
        {"a.b(c)", "Call(a b(c))"},
        {"\"a\"\n\"b\"", R"("ab")"},
        {"x[1]", "Idx(x 1)"},
        {"(a) + b", "Add(Paren(a) b)"},
        {"{a: 1, b: 2}", "{a: 1, b: 2}"},
        {"{Point x: none}", "{#: Point, x: none}"},
        {"g(none)", "Call(g(none))"},
        {"np(a)", "NP(a)"},
        {"np(a, b)", "Call(np(a b))"},
        {"sizeof(x)", "Sizeof(x)"},
        // The operand of decltype or sizeof is one expression: its commas are the comma operator.
        {"decltype(f(x), void(), true)", "DeclType(Comma(Comma(Call(f(x)) Call(void())) true))"},
        {"sizeof(a, b)", "Sizeof(Comma(a b))"},
        {"a<b>(c)", "TemplatedCall(a(c) [b])"},
        {"\"x\"#", R"(Call(cHash("x")))"},
        {"\"x\"2#", R"(Call(cHash("x" 2)))"},
        {".join(a, b)", "Call(cJoin(a b))"},
        {"$1 + $v", "Add(__1 Dot(__ second))"},
        {"a - -b", "Sub(a Neg(b))"},
        {"f(a -b)", "Call(f(a Neg(b)))"},
        {"a -b", "error: 1: parse error"},
        {"a ^ b", "BitXOr(a b)"},
        {"a^b", "Pow(a b)"},
        {"a?b", "Has(a b)"},
        {"a:b", "Field(a b)"},
        {"a and not b", "And(a Not(b))"},
        {"0p", "nullptr"},
        {"true", "true"},
        {"none", "none"},
        {"'a'", R"(Char("a"))"},
        {"{k: 'a\\d+'}", R"({k: "a\x5cd+"})"},
        {"\"\"\"a\"b\"\"\"", R"("a\x22b")"},
        {"{}", "Initializer([])"},
        {"p|\n", "PipeFor(null p)"},
        {"(p|\n)", "error: 1: unexpected EOF"},
        {"(1;", "error: 1: unexpected EOF"},
        {";", "error: 1: parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dialect(c.text), c.value);
    }
}

// An operator at the end of a line keeps the expression open. A dot at the start of the next line
// does so too, as a\n.b in DialectForms shows, but not when a comment stands before the break. The
// reported line is that of the left-over text.
TEST(ExpressionFrame, NewlineEndsACompleteExpression) {
    EXPECT_EQ(dialect("a\nb"), "error: 2: unexpected text after expression");
    EXPECT_EQ(dialect("a +\nb"), "Add(a b)");
    EXPECT_EQ(dialect("a // note\n.b"), "error: 2: unexpected text after expression");
}

// The readers and tests of the expression layer, on a parser over a text of their own.
TEST(ExpressionReaders, ByteClasses) {
    for (unsigned char c : {'\t', '\n', '\r', ' ', '!', '%', '(', '*', ',', ':', '=', '[', '{', '|'})
        EXPECT_FALSE(KXParser_::endsOperand(c)) << c;
    for (unsigned char c : {'\0', 'a', '7', '_', '.', '"', ')', ']', '}', '>', '\x80', '\xff'})
        EXPECT_TRUE(KXParser_::endsOperand(c)) << int(c);
    // Not the same set as for endsOperand: ) ends an operand but gives false here, while ] and >
    // give true in both.
    for (unsigned char c : {'a', '9', '>', ']', '&', '\0', '\x90'})
        EXPECT_TRUE(KXParser_::attachedAfter(c)) << int(c);
    for (unsigned char c : {' ', '\n', '%', '(', ')', '*', '+', '-', ':', '=', '[', '{'})
        EXPECT_FALSE(KXParser_::attachedAfter(c)) << c;
    // After a star two bytes change sides: & is true for attachedAfter and false here, and * the
    // reverse.
    EXPECT_FALSE(KXParser_::attachedAfterStar('&'));
    EXPECT_TRUE(KXParser_::attachedAfterStar('*'));
    EXPECT_FALSE(KXParser_::attachedAfterStar('('));
}

TEST(ExpressionReaders, WordValues) {
    KXParser_ p;
    EXPECT_EQ(canonical(p.wordValue(cstr("none"))), "none");
    // The canonical form prints symbols bare, so its text alone would not tell the value none from
    // a symbol of that spelling. The match is by case, and None below remains a symbol.
    EXPECT_TRUE(p.wordValue(cstr("none")).isNone());
    EXPECT_TRUE(p.wordValue(cstr("null")).isNull());
    EXPECT_EQ(canonical(p.wordValue(cstr("true"))), "true");
    EXPECT_TRUE(p.wordValue(cstr("None")).isSymbol());
    EXPECT_TRUE(p.wordValue(cstr("nullptr")).isSymbol());
    EXPECT_TRUE(p.wordValue(cstr("")).isSymbol());
}

// inMapState asks for a map state below the top one, so it turns true only once an expression is
// pushed onto the map. saveStates sets the whole stack aside and starts an empty one;
// restoreStates brings the old three back and drops the state pushed in between.
TEST(ExpressionReaders, MapStateAndNestedStacks) {
    test::Lexer dialect("x");
    dialect.p.push<1>();
    EXPECT_FALSE(dialect.p.inMapState());
    dialect.p.push<3>();
    EXPECT_FALSE(dialect.p.inMapState()); // the map itself is on top
    dialect.p.push<1>();
    EXPECT_TRUE(dialect.p.inMapState());
    dialect.p.saveStates();
    EXPECT_TRUE(KXParserTestAccess::active(dialect.p).empty());
    EXPECT_FALSE(dialect.p.inMapState());
    dialect.p.push<1>();
    dialect.p.restoreStates();
    EXPECT_EQ(KXParserTestAccess::active(dialect.p).size(), 3u);
    EXPECT_TRUE(KXParserTestAccess::saved(dialect.p).empty());
    test::Lexer kvon("x", true);
    EXPECT_TRUE(kvon.p.inMapState());
}

TEST(ExpressionReaders, ItemPushStamps) {
    test::Lexer l("x");
    l.p.fileId = 3;
    KXParserTestAccess::setLine(l.p, 5);
    KXParser_::Expr* e = l.p.push<1>();
    EXPECT_TRUE(KXParser_::operandExpected(e));
    l.p.pushItem(cvar(cvar::csym("a")));
    cvar stamped(cvar::csym("b"));
    stamped.line_ = 2;
    l.p.pushItem(std::move(stamped));
    l.p.pushItem(cOperatorMarker{40}.value());
    EXPECT_FALSE(KXParser_::operandExpected(e)); // after a postfix increment an operator follows
    l.p.pushItem(cvar::none());
    EXPECT_EQ(e->items[0].line_, 5u);
    EXPECT_EQ(e->items[0].fileId_, 3u);
    EXPECT_EQ(e->items[1].line_, 2u);
    EXPECT_EQ(e->items[1].fileId_, 0u);
    EXPECT_EQ(e->items[2].line_, 5u);
    EXPECT_EQ(e->items[2].fileId_, 40u);
    EXPECT_EQ(e->items[3].line_, 0u);
    EXPECT_EQ(e->items[3].fileId_, 0u);
    // With lineComments set, an ordinary value is no longer stamped but an operator marker still
    // is.
    l.p.lineComments = true;
    l.p.pushItem(cvar(cvar::csym("c")));
    l.p.pushItem(cOperatorMarker{2}.value());
    EXPECT_EQ(e->items[4].line_, 0u);
    EXPECT_EQ(e->items[5].line_, 5u);
    EXPECT_TRUE(KXParser_::operandExpected(e));

    test::Lexer k("x", true);
    k.p.push<1>();
    // deep becomes a 1 inside 256 lists, one more than the limit. The first push takes a copy,
    // because the original is needed afterwards to take out the 255-level list inside, which is
    // accepted.
    cvar deep(1);
    for (int i = 0; i < 256; ++i)
        deep = cvar(cvar::vector_t{std::move(deep)});
    EXPECT_EQ(test::errorOf([&] { k.p.pushItem(cvar(deep)); }), "1: maximum KVON value depth exceeded");
    k.p.pushItem(cvar(std::move(deep.asVector()[0])));
    k.p.push<2>();
    EXPECT_EQ(test::errorOf([&] { k.p.pushItem(cvar(1)); }), "1: parse error");
}

// An Expr without the present field yields nothing. Otherwise the flags add up, 1 for the
// qualifier and 0x20 for the address space giving 33, and the text joins the characters stored
// from ModFirst on, with ... at the end for the pack.
TEST(ExpressionReaders, ModifierRecord) {
    KXParser_ p;
    KXParser_::Expr e;
    uint8_t flags = 0;
    cstr text;
    EXPECT_FALSE(p.takeModifiers_(&e, flags, text));
    KXParser_::setModifierField(&e, KXParser_::ModPresent, 1);
    KXParser_::setModifierField(&e, KXParser_::ModQualifier, 1);
    KXParser_::setModifierField(&e, KXParser_::ModAddressSpace, 0x20);
    KXParser_::setModifierField(&e, KXParser_::ModFirst, '*');
    KXParser_::setModifierField(&e, KXParser_::ModFirst + 1, '&');
    KXParser_::setModifierField(&e, KXParser_::ModPack, 1);
    EXPECT_TRUE(p.takeModifiers_(&e, flags, text));
    EXPECT_EQ(flags, 33);
    EXPECT_EQ(text, "*&...");
}

// value is the decoded text itself, not the canonical form that Case holds. Both fields are C
// strings, so neither can carry an embedded null.
struct TextCase {
    const char* text;
    const char* value;
};

using test::tokensOf;

// Single-quoted text after the opening quote and its decoded value: as the value of a map entry
// the dialect reads it with the single-quoted reader, one character token over the literal.
TEST(ExpressionFrame, SingleQuotedText) {
    // Escapes with a meaning are decoded: \x41 and octal \101 both give A. The others differ,
    // since \d and \. keep the backslash while \q loses it.
    const TextCase cases[] = {
        {"\\d+'", "\\d+"}, {"\\.'", "\\."},
        {"\\\\'", "\\"},   {"\\n\\r\\t'", "\n\r\t"},
        {"\\x41'", "A"},   {"\\q'", "q"},
        {"\\''", "'"},     {"\"'", "\""},
        {"\\101'", "A"},   {"a\xC3\xA9'", "a\xC3\xA9"},
    };
    for (const TextCase& c : cases) {
        const std::string source = "{k: '" + std::string(c.text) + "}";
        SCOPED_TRACE(source);
        KXParser parser;
        EXPECT_EQ(canonical(parser.parseExpr(cstr(source))), "{k: " + canonical(cvar(cstr(c.value))) + "}");
        // The key token is at 1 and the literal starts at 4. Its length is the source without the
        // four bytes before it and the closing brace: for \q' the source has 9 bytes and the token
        // 4, both quotes included.
        EXPECT_EQ(tokensOf(parser.tokens()), "2@1+1 13@4+" + std::to_string(source.size() - 5));
    }
    // The reader counts the lines it reads.
    KXParser parser;
    const cvar map = parser.parseExpr(cstr("{k: 'a\nb', j: x}"));
    EXPECT_EQ(canonical(map), R"({j: x, k: "a\x0ab"})");
    EXPECT_EQ(map.asMap().at("j").line_, 2u);
    EXPECT_EQ(dialect("{k: 'abc"), "error: 1: unexpected EOF");
}

// KVONParser reads its single-quoted strings with the KVON string routine, so the reader's KVON
// branch, which decodes the numeric escapes itself, is called directly.
TEST(ExpressionReaders, SingleQuotedTextInKvonMode) {
    test::Lexer kvon("\\101\\u00e9\\ud83d\\ude00'", true);
    // The reader continues a token that is already open; 13 is the kind that SingleQuotedText
    // expects for such a literal.
    kvon.openToken(13);
    EXPECT_EQ(kvon.p.singleQuotedText(), "A\xC3\xA9\xF0\x9F\x98\x80");
    // Octal 400 is 256, one past the largest byte.
    test::Lexer range("\\400'", true);
    range.openToken(13);
    EXPECT_EQ(test::errorOf([&] { range.p.singleQuotedText(); }),
              "1: octal escape is outside the byte range");
    test::Lexer low("\\ude00'", true);
    low.openToken(13);
    EXPECT_EQ(test::errorOf([&] { low.p.singleQuotedText(); }), "1: unpaired low Unicode surrogate");
}

// Triple-quoted text after the opening quotes and its value, read by the dialect's expression
// parse as one string token.
TEST(ExpressionFrame, TripleQuotedText) {
    // One or two quotes inside are text; three in a row without a backslash before them close it.
    // A backslash before a line break disappears and the break stays, and \d keeps its backslash
    // while \7 becomes the byte 7.
    const TextCase cases[] = {
        {"a\"b\"\"c\"\"\"", "a\"b\"\"c"}, {"\\\"\"\"\"", "\""},       {"x\\\ny\"\"\"", "x\ny"},
        {"\\d\\7\"\"\"", "\\d\x07"},      {"ab\ncd\"\"\"", "ab\ncd"},
    };
    for (const TextCase& c : cases) {
        const std::string source = "\"\"\"" + std::string(c.text);
        SCOPED_TRACE(source);
        KXParser parser;
        EXPECT_EQ(canonical(parser.parseExpr(cstr(source))), canonical(cvar(cstr(c.value))));
        EXPECT_EQ(tokensOf(parser.tokens()), "2@0+" + std::to_string(source.size()));
        // The line map, which only an interpolation would read, has a line for every byte.
        test::Lexer l(c.text);
        l.openToken(2);
        CVector<uint32_t> lines;
        const cstr text = l.p.tripleQuotedText(lines);
        EXPECT_EQ(text, c.value);
        EXPECT_EQ(lines.size(), text.size());
    }
    EXPECT_EQ(dialect("\"\"\"ab\"\""), "error: 1: unexpected EOF");
}

TEST(ExpressionReaders, TripleQuotedTextLines) {
    test::Lexer l("ab\ncd\"\"\"");
    l.openToken(2);
    CVector<uint32_t> lines;
    EXPECT_EQ(l.p.tripleQuotedText(lines), "ab\ncd");
    // The line break belongs to the line that it ends: a, b and the break are on 1, c and d on 2.
    EXPECT_EQ(lines, (CVector<uint32_t>{1, 1, 1, 2, 2}));
    EXPECT_EQ(l.line(), 2u);
    // Escaped digits and u stay as they are in the triple-quoted reader; outside KVON mode the
    // lexer's decoder takes them first. KVONParser never reads triple-quoted text.
    test::Lexer kvon("\\7\\u\"\"\"", true);
    kvon.openToken(2);
    EXPECT_EQ(kvon.p.tripleQuotedText(lines), "7u");
}

// Calls the expansion on plain strings without a parser, so its messages have no line; in
// ExtendedModeExpandsStringValues the same errors start with one. $HOME, ${HOME} and $5 are text,
// because a reference needs the parenthesis. A backslash before a reference keeps both itself and
// the reference.
TEST(ExpressionReaders, EnvironmentExpansion) {
    ScopedEnv home("TESSARIN_KVON_TEST_HOME", "/home/me");
    ScopedEnv empty("TESSARIN_KVON_TEST_EMPTY", "");
    const TextCase cases[] = {
        {"$(TESSARIN_KVON_TEST_HOME)/log", "/home/me/log"},
        {"a$(TESSARIN_KVON_TEST_EMPTY)b", "ab"},
        {"$(TESSARIN_KVON_TEST_HOME)$(TESSARIN_KVON_TEST_HOME)", "/home/me/home/me"},
        {"\\$(TESSARIN_KVON_TEST_HOME)", "\\$(TESSARIN_KVON_TEST_HOME)"},
        {"cost: $5 $", "cost: $5 $"},
        {"$HOME ${HOME}", "$HOME ${HOME}"},
    };
    for (const TextCase& c : cases) {
        // expandEnvironment changes the string in place, so each case needs its own copy.
        std::string text = c.text;
        detail::expandEnvironment(text);
        EXPECT_EQ(text, c.value) << c.text;
    }
    for (const char* open : {"$(", "a $(HOME", "$(TESSARIN_KVON_TEST_HOME) $(x"}) {
        std::string text = open;
        EXPECT_EQ(test::errorOf([&] { detail::expandEnvironment(text); }),
                  "unterminated environment variable");
    }
    // The null is appended as a character, since a string built from a C text would end at it.
    std::string nul("$(A", 3);
    nul += '\0';
    nul += ")";
    EXPECT_EQ(test::errorOf([&] { detail::expandEnvironment(nul); }),
              "embedded null character in environment variable name");
}

// Whether a brace or a call's parenthesis opens a map, decided by looking ahead, shows in the tree of
// the dialect's expression parse: a map, or an initializer list or call arguments.
TEST(ExpressionFrame, MapLookahead) {
    // In braces a word or double-quoted string before a colon opens a map; a number or a
    // single-quoted literal does not. In a call the sign is an = attached to the key: f(a=1) is a
    // map, f(a = 1) and f("a" =1) are assignments, and f(a: 1) stays a Colon. The doubled signs ==
    // and :: do not count.
    const Case cases[] = {
        {"{a: 1}", "{a: 1}"},
        {"{ a b : 1}", "{#: a, b: 1}"},
        {"{#x}", R"({#: "#x"})"},
        {"{1: 2}", "Initializer([Colon(1 2)])"},
        {"{a = 1}", "Initializer([Set(a 1)])"},
        {"{a::b}", "Initializer([a::b])"},
        {"{\"a\": 1}", "{a: 1}"},
        {"{\"a\", 1}", R"(Initializer(["a" 1]))"},
        {"{\"a\\\"b\" :1}", R"({a"b: 1})"},
        {"{}", "Initializer([])"},
        {"{'a': 1}", R"(Initializer([Colon(Char("a") 1)]))"},
        {"{a1: 2}", "{a1: 2}"},
        {"f(a=1)", "Call(f({a: 1}))"},
        {"f(a = 1)", "Call(f(Set(a 1)))"},
        {"f(a==b)", "Call(f(EQ(a b)))"},
        {"f(\"a\"=1)", "Call(f({a: 1}))"},
        {"f(\"a\" =1)", R"(Call(f(Set("a" 1))))"},
        {"f(a: 1)", "Call(f(Colon(a 1)))"},
        {"f(f(a=1))", "Call(f(Call(f({a: 1}))))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dialect(c.text), c.value);
    }
}

// An unterminated text after the parenthesis: the parse refuses it before any lookahead.
TEST(ExpressionReaders, MapLookaheadOverAnOpenText) {
    // Called directly, the lookahead meets the end of the text inside the string and has to answer
    // false, not throw.
    test::Lexer l("(\"x");
    EXPECT_FALSE(l.p.isMap(true));
}

// Bare map keys read by KVONParser. Each text holds a form the direct reader declines, so the
// expression parser reads the key: the tree and the string token of the key.
TEST(KVONParse, MapKeys) {
    // tokens lists kind@start+length for each token, the key first with kind 2. In {a=: 1} the key
    // token has two bytes, so = belongs to the key; in {a=1} it has one and = is the separator. An
    // empty tokens marks a text that fails.
    const struct {
        std::string text;
        std::string tree; // or the error
        std::string tokens;
    } cases[] = {
        {"{abc: x}", "{abc: x}", "2@1+3 0@6+1"},
        {"{a=: 1}", "{a=: 1}", "2@1+2 9@5+1"},
        {"{a=1}", "{a: 1}", "2@1+1 9@3+1"},
        {"{a : x}", "{a: x}", "2@1+1 0@5+1"},
        {"{a, x: 1}", R"({#: "a", x: 1})", "2@1+1 2@4+1 9@7+1"},
        {"{a}", R"({#: "a"})", "2@1+1"},
        {"{#x: 1}", "{#x: 1}", "2@1+2 9@5+1"},
        {"{a(b: 1}", "{a(b: 1}", "2@1+3 9@6+1"},
        {"{abc", "1: unexpected EOF in map key", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The outputs of the direct reader are not looked at; its refusal alone matters here.
        cvar direct;
        CVector<KVONParser::Token> directTokens;
        cvar::vector_t scratch;
        EXPECT_FALSE(
            detail::readDirectKVON(c.text.data(), c.text.size(), false, direct, directTokens, scratch));
        if (c.tokens.empty()) {
            EXPECT_EQ(parseErrorOf(c.text), c.tree);
            continue;
        }
        KVONParser parser;
        EXPECT_EQ(canonical(parser.parse(cstr(c.text), false)), c.tree);
        EXPECT_EQ(tokensOf(parser.tokens()), c.tokens);
    }
}

// A quote ends a bare key too; the parse cannot show it, since a first key before a quote starts
// the head expression and a later one is a parse error.
TEST(ExpressionReaders, MapKeyEndsAtAQuote) {
    const TextCase cases[] = {{"a\"", "a"}, {"a'", "a"}};
    for (const TextCase& c : cases) {
        test::Lexer l(c.text, true);
        l.openToken(2);
        EXPECT_EQ(l.p.mapKey(0), c.value) << c.text;
        // mapKey also closes the token, and does so before the quote: for two bytes of text the
        // length is 1.
        EXPECT_EQ(l.tokens().back().length, std::string(c.value).size());
    }
}

} // namespace
} // namespace vx
