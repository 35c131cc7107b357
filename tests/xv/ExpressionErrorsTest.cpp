// Expressions that fail, with the line and message of their positioned error.
#include <gtest/gtest.h>

#include <string>

#include "XVTrees.h"

namespace vx::test {
namespace {

// Each row pairs a source with the complete error text, line included. Most rows are short
// variants of valid forms, so a change in the grammar shows up as one failing row.
TEST(ExpressionErrorsTest, Forms) {
    const ErrorRow rows[] = {
        {"a-b", "1: parse error"},
        {"a -b", "1: parse error"},
        {"a\n\"b\"", "2: parse error"},
        {"a \"b\"", "1: parse error"},
        {"a [1]", "1: parse error"},
        {"a {", "1: parse error"},
        {"f(1,)", "1: parse error"},
        {"(f)(1,)", "1: parse error"},
        {"[a,]", "1: parse error"},
        {"()", "1: parse error"},
        {"a[]", "1: parse error"},
        {"Point{a,}", "1: parse error"},
        {"f/1", "1: parse error"},
        {"1/g", "1: parse error"},
        {".", "1: parse error"},
        {"a @ b", "1: parse error"},
        {"a \\ b", "1: parse error"},
        {"(a b)", "1: parse error"},
        {"f(a=)", "1: parse error"},
        {"f(a=1,)", "1: parse error"},
        {"{a: 1, T}", "1: parse error"},
        {"{a: }", "1: parse error"},
        {"(a", "2: unexpected EOF"},
        {"[1, 2", "2: unexpected EOF"},
        {"f(x", "2: unexpected EOF"},
        {"{a: 1", "2: unexpected EOF"},
        {"(a; b)", "1: unexpected EOF"},
        {"a + * b", "1: missing operator operand"},
        {"a^-b", "1: missing operator operand"},
        {"c ? a", "1: invalid usage of ternary operator"},
        {"x:1|d", "1: default value requires a field expression"},
        {"$99999999999999999999", "1: invalid $ variable"},
        {"\"m\"99999999999999999999#", "1: invalid hash arity"},
        {"\"m\"2 ", "1: expected: #"},
        {"{ x := 1 }", "1: expected terminator"},
        {"{ x", "2: expected '}' after lambda"},
        {"xs|print $ y", "1: expected terminator"},
        {"(xs|)", "1: unexpected EOF"},
    };
    for (const ErrorRow& row : rows)
        EXPECT_EQ(exprError(row.source), row.error) << row.source;
}

TEST(ExpressionErrorsTest, Numbers) {
    // A leading 0 does not allow the digits 8 and 9. Integers must fit in a signed 64-bit value:
    // 9223372036854775808 is one above the largest, and the hexadecimal row is 2 to the power of
    // 64. 1e400 is beyond the range of a double. An exponent needs digits and can appear only
    // once, without a fraction.
    const ErrorRow rows[] = {
        {"09", "1: invalid numeric literal"},
        {"08", "1: invalid numeric literal"},
        {"0x", "1: invalid numeric literal"},
        {"0xG1", "1: invalid numeric literal"},
        {"0b102", "1: invalid numeric literal"},
        {"0x1g", "1: invalid numeric literal"},
        {"18446744073709551615", "1: numeric literal out of range"},
        {"9223372036854775808", "1: numeric literal out of range"},
        {"0x10000000000000000", "1: numeric literal out of range"},
        {"1e400", "1: numeric literal out of range"},
        {"1e", "1: expected exponent digits"},
        {"1e+", "1: expected exponent digits"},
        {"1.2.3", "1: invalid numeric literal"},
        {"1e2e3", "1: invalid numeric literal"},
        {"1e2.5", "1: invalid numeric literal"},
        {"-.x", "1: invalid numeric literal"},
    };
    for (const ErrorRow& row : rows)
        EXPECT_EQ(exprError(row.source), row.error) << row.source;
}

TEST(ExpressionErrorsTest, Strings) {
    // Octal 400 is 256, one above the largest byte. The surrogate rows cover a low half alone, a
    // high half followed by a plain character and a high half followed by an escape that is no low
    // half. A "}" inside a comment does not close an interpolation. Where two lines appear, the
    // first is that of the "$" in the outer text: two line ends before it give 3.
    const ErrorRow rows[] = {
        {"\"\\400\"", "1: octal escape is outside the byte range"},
        {"\"\\uDE00\"", "1: unpaired low Unicode surrogate"},
        {"\"\\uD83Dx\"", "1: expected low Unicode surrogate"},
        {"\"\\uD83D\\u0041\"", "1: invalid low Unicode surrogate"},
        {"\"\\u12\"", "1: invalid Unicode escape"},
        {"\"\\u12G4\"", "1: invalid Unicode escape"},
        {"\"abc", "2: unexpected EOF"},
        {"'${a'", "1: unterminated string interpolation"},
        {"'${a /* } */'", "1: unterminated string interpolation"},
        {"\"${a-b}\"", "1: invalid string interpolation: 1: parse error"},
        {"\"x\n\n${(a}\"", "3: invalid string interpolation: 2: unexpected EOF"},
        {"\"${(b\n+)}\"", "2: invalid string interpolation: 2: parse error"},
        {"/* a", "2: unterminated block comment"},
    };
    for (const ErrorRow& row : rows)
        EXPECT_EQ(exprError(row.source), row.error) << row.source;
}

// Deep nesting gives a positioned error, never an exhausted stack.
TEST(ExpressionErrorsTest, NestingLimits) {
    // Builds the deep inputs by joining `n` copies of a piece.
    const auto repeat = [](const std::string& piece, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    // 256 open brackets exceed the limit even though all are closed. 200 pass, and the resulting
    // tree is just "a", since parentheses leave no node behind.
    EXPECT_EQ(exprError(repeat("(", 256) + "a" + repeat(")", 256)), "1: parser nesting limit exceeded");
    EXPECT_EQ(exprTree(repeat("(", 200) + "a" + repeat(")", 200)), "a");
    // Nothing is closed here, yet the error is the limit and not an unexpected end: the depth is
    // checked on the way down, before the text runs out.
    EXPECT_EQ(exprError(repeat("[", 100000)), "1: parser nesting limit exceeded");
    // Other forms that nest without plain brackets alone, each repeated 300 times. A form that
    // escaped the count would show a different message here.
    EXPECT_EQ(exprError(repeat("f(){|", 300)), "1: parser nesting limit exceeded");
    EXPECT_EQ(exprError(repeat("f/", 300) + "g"), "1: parser nesting limit exceeded");
    EXPECT_EQ(exprError(repeat("f(x=", 300)), "1: parser nesting limit exceeded");
    // Long operator chains reduce without recursion, in time linear in their terms.
    EXPECT_TRUE(XVParser().parseExpr(cstr(repeat("a + ", 200000) + "a")).isFunc("Add", 2));
    // "<no error>" is the text exprError() gives when the parse succeeds. A chain of prefix
    // operators is not subject to the nesting limit.
    EXPECT_EQ(exprError(repeat("-", 100000) + "a"), "<no error>");
    XVParser parser;
    // The root holds the whole chain as one Pow node with two operands, so this operator must also
    // reduce without using up the stack.
    EXPECT_TRUE(parser.parseExpr(cstr(repeat("a^", 100000) + "b")).isFunc("Pow", 2));
}

TEST(ExpressionErrorsTest, InterpolationNestingLimits) {
    // Braces nested inside one interpolation.
    const std::string braces = "\"${" + std::string(256, '{') + "}\"";
    EXPECT_EQ(exprError(braces), "1: interpolation nesting limit exceeded");
    // Interpolations inside the strings of interpolations, each read by a parser of its own; each
    // level escapes the quotes and backslashes of the one inside it.
    const auto nestedStrings = [](int levels) {
        std::string text = "x";
        // Each turn wraps the text in one more string with an interpolation. One level gives
        // "${x}" in quotes; the second puts a backslash before both of those quotes and adds its
        // own pair around the result.
        for (int i = 0; i < levels; ++i) {
            std::string quoted;
            for (char c : text) {
                if (c == '\\' || c == '"') quoted += '\\';
                quoted += c;
            }
            text = "\"${" + quoted + "}\"";
        }
        return text;
    };
    // The escapes double with every level and a string is one token of at most 65535 bytes, so about
    // fifteen levels fit in a text: all are read.
    for (int levels : {9, 14}) {
        const std::string tree = exprTree(nestedStrings(levels));
        size_t calls = 0;
        // Every interpolation read leaves one such call in the tree, so counting them shows that
        // no level was taken as plain text. The search goes on one character after each hit, which
        // also finds calls nested inside others.
        for (size_t at = tree.find("Call(cStr("); at != std::string::npos;
             at = tree.find("Call(cStr(", at + 1))
            ++calls;
        // Shows only the beginning of the tree on failure, to keep the message short.
        EXPECT_EQ(calls, size_t(levels)) << tree.substr(0, 200);
    }
}

} // namespace
} // namespace vx::test
