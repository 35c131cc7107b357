// The direct KVON reader beside the expression parser: which texts it takes, and that a parser with
// it gives the same value, map order, tokens and errors as a parser without it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <vx/KVONWriter.h>

#include "kx/KXParser_.h"
#include "kx/lex/KVONDirectReader.h"
#include "support/KVONCanonical.h"

namespace vx {
namespace {

// The visible outcome of one parse as plain strings, so that two runs compare field by field. When
// the parse throws, value and text stay empty, error holds the message, and tokens holds what the
// parser still reports.
struct Reading {
    std::string value;  // canonical form: kinds visible
    std::string text;   // the writer's text: map entries in iteration order
    std::string tokens; // kind@start+length of every token
    std::string error;
};

// Reads input with a new parser. The directKVON flag has to be set before parseBuffer runs, and
// the template argument picks the mode, 3 for extended and 1 for plain.
Reading readWith(bool direct, const std::string& input, bool extended) {
    KXParser_ parser;
    parser.directKVON = direct;
    Reading r;
    try {
        const cvar v = extended ? parser.parseBuffer<3>(input.data(), input.size(), cstr())
                                : parser.parseBuffer<1>(input.data(), input.size(), cstr());
        r.value = test::canonical(v);
        // canonical() lists map keys in sorted order, so a difference in iteration order shows
        // only in the writer's text.
        std::ostringstream os;
        kvonWriter(os, v, cstr(), 100, false);
        r.text = os.str();
    } catch (const CError& e) {
        r.error = e.message();
    }
    // Runs after the catch too, so that failing texts are also compared by their tokens.
    for (const KXParser_::Token& t : parser.tokens())
        r.tokens +=
            std::to_string(t.kind()) + "@" + std::to_string(t.start()) + "+" + std::to_string(t.length) + " ";
    return r;
}

// Asks the reader itself, with no parser around it: a false result means that it declined the
// text. The value and tokens it fills are dropped, because expectSameReading does the comparing.
bool takenDirectly(const std::string& input, bool extended = false) {
    cvar out;
    CVector<detail::ParseToken> tokens;
    cvar::vector_t scratch;
    return detail::readDirectKVON(input.data(), input.size(), extended, out, tokens, scratch);
}

// Cannot tell which reader did the work, since a declined text gives equal readings as well; the
// tests therefore pair it with takenDirectly.
void expectSameReading(const std::string& input, bool extended = false) {
    const Reading a = readWith(true, input, extended), b = readWith(false, input, extended);
    EXPECT_EQ(a.value, b.value) << input;
    EXPECT_EQ(a.text, b.text) << input;
    EXPECT_EQ(a.tokens, b.tokens) << input;
    EXPECT_EQ(a.error, b.error) << input;
}

// The data forms: read directly, with the expression parser's result.
const char* const dataTexts[] = {
    "{\n  name: \"tessarin\"\n  port: 8080\n  ratio: 0.75\n  tags: [\"a\" \"b\" \"c\"]\n}\n",
    "[1 -2 3.5e10 -0.0 0 1E+2 true false null]",
    "{a: 1, b: [1, 2,3], \"q k\": {}, c: []}",
    "{a: 1, a: 2}",
    "[{x: 1}\n  {x: 2} [3] -4]",
    "\xEF\xBB\xBF[\"caf\xC3\xA9 \xE6\xB8\xA9 \\\"q\\\" \\\\ \\/ \\b\\f\\n\\r\\t\"]",
    "123456789012345678901234567890",
    "-9223372036854775808",
    "{k1: 1 k2: 2 k3: 3 k4: 4 k5: 5 k6: 6 k7: 7 k8: 8 k9: 9 k10: 10 k11: 11 k12: 12 k13: 13 k14: 14}",
    "{\"x\"  :  1\n\n  y\t: \"\"}",
};

// Texts whose meaning depends on the expression rules, and errors: left to the expression parser.
const char* const otherTexts[] = {
    "[1 - 2]",
    "{a: 1 -3}",
    "[1 -x]",
    "{Point x: 1}",
    "{: Point x: 1}",
    "[1,]",
    "{a: 1,}",
    "// c\n1",
    "[\"\\u00e9\"]",
    "[x]",
    "f(1)",
    "[1 2}",
    "{a 1}",
    "[true(1)]",
    "[1[2]]",
    "{a-b: 1}",
    "[01]",
    "[1.]",
    "[\"\x80\"]",
    "[\"\xED\xA0\x80\"]",
    "[1e999]",
    "",
    "  ",
    "[1] 2",
    "{a: 1 b}",
    "[1,,2]",
    "{#: 1}",
    "[none]",
    "[{|1 2}]",
    "[\"a\\'\"]",
    "[1 + 2 * 3]",
    "{a: 1\n b: }",
    "[\"open",
    "{a: \"x\" \"y\"}",
};

TEST(KVONDirectReader, TakesTheDataFormsWithTheExpressionParsersReading) {
    for (const char* text : dataTexts) {
        EXPECT_TRUE(takenDirectly(text)) << text;
        expectSameReading(text);
        expectSameReading(text, true);
    }
}

TEST(KVONDirectReader, LeavesEveryOtherTextToTheExpressionParser) {
    for (const char* text : otherTexts) {
        EXPECT_FALSE(takenDirectly(text)) << text;
        expectSameReading(text);
    }
}

TEST(KVONDirectReader, LeavesEnvironmentReferencesToExtendedMode) {
    const std::string text = "{home: \"$(HOME)/x\", price: \"$5\"}";
    EXPECT_TRUE(takenDirectly(text, false));
    EXPECT_FALSE(takenDirectly(text, true));
    // The result does not depend on the value of HOME, because both readings run in the same
    // environment.
    expectSameReading(text, true);
}

// 300 brackets are also past the 255 that the expression parser allows, so the first comparison is
// between two equal errors. The test places the reader's own limit somewhere from 40 to 299 levels
// without fixing it.
TEST(KVONDirectReader, LeavesNestingBeyondItsDepthToTheExpressionParser) {
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_FALSE(takenDirectly(deep));
    expectSameReading(deep);
    const std::string shallow = std::string(40, '[') + "1" + std::string(40, ']');
    EXPECT_TRUE(takenDirectly(shallow));
    expectSameReading(shallow);
}

} // namespace
} // namespace vx
