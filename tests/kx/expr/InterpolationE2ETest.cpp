// Interpolated strings read end to end by the expression parser: the trees of their texts and
// embedded expressions, their lines, and their errors. KVON strings never interpolate.
#include <gtest/gtest.h>

#include <string>

#include <vx/KXParser.h>

#include "support/KVONCanonical.h"

namespace vx {
namespace {

using test::canonical;

cvar expression(const std::string& text) {
    KXParser parser;
    parser.setFileId(7);
    return parser.parseExpr(cstr(text));
}

std::string tree(const std::string& text) {
    try {
        return canonical(expression(text));
    } catch (const CError& e) {
        return "error: " + e.message();
    }
}

TEST(InterpolationE2E, Trees) {
    const struct {
        const char* text;
        const char* tree;
    } cases[] = {
        {R"("a${x}b")", R"(Add(Add("a" Call(vx::cStr(x))) "b"))"},
        {R"("${x}${y}")", "Add(Call(vx::cStr(x)) Call(vx::cStr(y)))"},
        {R"("x${a + b * c}y")", R"(Add(Add("x" Call(vx::cStr(Add(a Mul(b c))))) "y"))"},
        {R"("${f(1, 2)}")", "Call(vx::cStr(Call(f(1 2))))"},
        {R"("${ {a: 1} }")", "Call(vx::cStr({a: 1}))"},
        // Adjacent literals, also across a line break, join before the reduction.
        {R"("a" "${x}")", R"(Add("a" Call(vx::cStr(x))))"},
        {"\"a\"\n\"${x}\" \"b\"", R"(Add(Add("a" Call(vx::cStr(x))) "b"))"},
        {"\"\"\"t\n${x}\"\"\"", R"(Add("t\x0a" Call(vx::cStr(x))))"},
        // An escaped dollar sign still interpolates; an escaped backslash before it does not.
        {R"("\${x}")", "Call(vx::cStr(x))"},
        {R"("\\${x}")", R"("\x5c${x}")"},
        {R"("a\0b${x}")", R"(Add(Call(vx::cstr("a\x00b" 3)) Call(vx::cStr(x))))"},
        {R"(f("v=${v}"))", R"(Call(f(Add("v=" Call(vx::cStr(v))))))"},
        {R"({a: ["${x}" 1]})", "{a: [Call(vx::cStr(x)) 1]}"},
        {R"({a: "${x}"})", "{a: Call(vx::cStr(x))}"},
        {R"("n=${n}" + 1)", R"(Add(Add("n=" Call(vx::cStr(n))) 1))"},
        {R"("plain")", R"("plain")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tree(c.text), c.tree);
    }
}

TEST(InterpolationE2E, NodesCarryTheLinesOfTheLiteral) {
    const cvar value = expression("\"a\n${y +\nz}\n\"");
    ASSERT_EQ(canonical(value), R"(Add(Add("a\x0a" Call(vx::cStr(Add(y z)))) "\x0a"))");
    const cvar& call = value.asFunction().args[0].asFunction().args[1];
    EXPECT_EQ(call.line_, 2u);
    EXPECT_EQ(call.fileId_, 7u);
    const cvar& sum = call.asFunction().args[0].asFunction().args[0];
    const cvar& z = sum.asFunction().args[1];
    EXPECT_EQ(z.line_, 3u);
    EXPECT_EQ(z.fileId_, 7u);
}

TEST(InterpolationE2E, Errors) {
    EXPECT_EQ(tree(R"("${1 +}")"), "error: 1: invalid string interpolation: 1: parse error");
    EXPECT_EQ(tree("\"a\n\n${\nx +}\""), "error: 4: invalid string interpolation: 2: parse error");
    EXPECT_EQ(tree(R"("${x")"), "error: 1: unterminated string interpolation");
    // An interpolated literal directly before "{" ends the expression there.
    EXPECT_EQ(tree(R"("${x}"{})"), "error: 1: unexpected text after expression");
    EXPECT_EQ(tree(R"(("${x}"{}))"), "error: 1: unexpected EOF");
}

TEST(InterpolationE2E, KVONStringsAreText) {
    KVONParser parser;
    EXPECT_EQ(canonical(parser.parse(cstr(R"(["a${x}b" {k: "${y}"}])"), false)), R"(["a${x}b" {k: "${y}"}])");
}

} // namespace
} // namespace vx
