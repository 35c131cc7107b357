// Hostile nesting and long runs: each input gives a tree or a positioned parse error, and nesting
// just inside each limit still reads.
#include <string>

#include <gtest/gtest.h>

#include <vx/KXParser.h>

#include "kx/RepeatedText.h"

namespace vx {
namespace {

// The message of the parse error (it starts with the line) and its line, or "tree" with line 0 when the
// text reads.
std::pair<std::string, int32_t> outcomeOf(const std::string& text, bool expression) {
    KXParser parser;
    try {
        const cvar tree = expression ? parser.parseExpr(cstr(text)) : parser.parse(cstr(text));
        return {"tree", 0};
    } catch (const CParseError& e) {
        return {e.message(), e.line()};
    }
}

std::string scopes(size_t n) {
    return repeat("namespace a {\n", n) + repeat("}", n);
}
std::string blocks(size_t n) {
    return "void f() {\n" + repeat("{\n", n - 1) + repeat("}", n - 1) + "}";
}
std::string parenLines(size_t n) {
    return repeat("(\n", n) + "a" + repeat(")", n);
}
std::string calls(size_t n) {
    return repeat("f(\n", n) + "a" + repeat(")", n);
}
std::string lists(size_t n) {
    return "int v = " + repeat("[\n", n) + "a" + repeat("]", n) + ";";
}
std::string templateHeadLines(size_t n) {
    return repeat("template <\n", n) + "class T" + repeat("> class", n - 1) + "> struct X;";
}

TEST(DeepNesting, TreeOrPositionedError) {
    struct Case {
        const char* label;
        std::string text;
        bool expression;
        const char* outcome;
        int32_t line;
    };
    const Case cases[] = {
        // the file scope is the first of 256 scopes
        {"255 namespaces", scopes(255), false, "tree", 0},
        {"257 namespaces", scopes(257), false, "scope nesting limit exceeded", 256},
        {"255 blocks", blocks(255), false, "tree", 0},
        {"257 blocks", blocks(257), false, "scope nesting limit exceeded", 256},
        {"128 template heads", templateHeadLines(128), false, "tree", 0},
        {"129 template heads", templateHeadLines(129), false, "template parameter nesting limit exceeded",
         129},
        {"255 parentheses", parenLines(255), true, "tree", 0},
        {"257 parentheses", parenLines(257), true, "parser nesting limit exceeded", 256},
        {"257 calls", calls(257), true, "parser nesting limit exceeded", 256},
        {"257 lists", lists(257), false, "parser nesting limit exceeded", 256},
        {"127 declarator groups", declaratorGroups(127), false, "tree", 0},
        {"128 declarator groups", declaratorGroups(128), false, "declarator nesting limit exceeded", 1},
        {"10^5 else if", "void f() { if (a) {}" + repeat(" else if (a) {}", 100000) + " }", false, "tree", 0},
        {"10^5 this", "void f() { " + repeat("this ", 100000) + "; }", false,
         "a C++ keyword cannot be used as a name: this", 1},
        {"10^5 this, expression", repeat("this ", 100000), true, "unexpected text after expression", 1},
        {"10^5 [", repeat("[", 100000), false, "expected an attribute name", 1},
        {"10^5 [, expression", repeat("[", 100000), true, "parser nesting limit exceeded", 1},
        {"10^5 ( declarator", "int " + repeat("(", 100000), false, "declarator nesting limit exceeded", 1},
        {"10^5 ( local declarator", "void f() { int " + repeat("(", 100000) + " }", false,
         "parser nesting limit exceeded", 1},
        {"__63 in a trailing block", "g(x) { __63 }", true, "tree", 0},
        {"__99999 in a trailing block", "g(x) {\n __99999 }", true, "too many implicit parameters", 2},
        {"__99999 in a statement's block", "void f() {\n y = g(x) { __99999 }; }", false,
         "too many implicit parameters", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto [message, line] = outcomeOf(c.text, c.expression);
        EXPECT_EQ(message, c.line ? std::to_string(c.line) + ": " + c.outcome : c.outcome);
        EXPECT_EQ(line, c.line);
    }
}

} // namespace
} // namespace vx
