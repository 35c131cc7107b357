// Hostile nesting and long runs: each input gives a tree or a positioned parse error, and nesting
// just inside each limit still reads.
#include <pthread.h>

#include <string>

#include <gtest/gtest.h>

#include <vx/KXParser.h>

#include "kx/RepeatedText.h"

namespace vx {
namespace {

// The message of the parse error (it starts with the line) and its line, or "tree" with line 0 when the
// text reads.
std::pair<std::string, int32_t> outcomeOf(const std::string& text, bool expression) {
    // Each text gets its own parser, so the state left by one failed parse cannot change the next
    // outcome.
    KXParser parser;
    try {
        // Parser and tree are locals, so both are destroyed before the call returns. On the
        // small-stack thread that work has to fit in the given stack along with the parse itself.
        const cvar tree = expression ? parser.parseExpr(cstr(text)) : parser.parse(cstr(text));
        return {"tree", 0};
    } catch (const CParseError& e) {
        // Only CParseError becomes an outcome. Another exception passes through to the caller, and
        // on the thread of outcomeOnStack it would end the process.
        return {e.message(), e.line()};
    }
}

// The k-th opening stands on line k and the closing braces share the last line, so the line of an
// error tells which level was refused.
std::string scopes(size_t n) {
    return repeat("namespace a {\n", n) + repeat("}", n);
}
// The function's own brace counts as one of the n, hence n - 1 inner ones, each again on the line
// of its level. n must be at least 1, since n - 1 would wrap at 0.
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
// Nests template template parameters: for n = 2 the text is `template <`, `template <`, `class T>
// class> struct X;` on three lines. Every head but the innermost needs its own `class` after the
// inner `>`, which makes n - 1 of them. n must be at least 1.
std::string templateHeadLines(size_t n) {
    return repeat("template <\n", n) + "class T" + repeat("> class", n - 1) + "> struct X;";
}

TEST(DeepNesting, TreeOrPositionedError) {
    struct Case {
        const char* label;
        std::string text;
        bool expression;
        const char* outcome;
        // 0 stands for a text that reads; any other value is also the prefix expected in the
        // message.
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
        // The label names the failing row, so the trace does not have to print a text of 100000
        // repeats.
        SCOPED_TRACE(c.label);
        const auto [message, line] = outcomeOf(c.text, c.expression);
        EXPECT_EQ(message, c.line ? std::to_string(c.line) + ": " + c.outcome : c.outcome);
        EXPECT_EQ(line, c.line);
    }
}

// The outcome of parsing `text` on a thread of `stackBytes` of stack.
std::pair<std::string, int32_t> outcomeOnStack(const std::string& text, size_t stackBytes) {
    // Carries the input to the thread and the result back. It lives in this frame, which stays
    // until the thread has been joined.
    struct Run {
        const std::string* text;
        std::pair<std::string, int32_t> outcome;
    } run{&text, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The size has to be set before pthread_create, which reads the attributes; they can be
    // destroyed once it has returned.
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // takes, and the data goes through the void pointer.
    const int started = pthread_create(
        &thread, &attributes,
        [](void* r) -> void* {
            Run& run = *static_cast<Run*>(r);
            run.outcome = outcomeOf(*run.text, false);
            return nullptr;
        },
        &run);
    pthread_attr_destroy(&attributes);
    // No row expects this pair, so a thread that did not start fails the test instead of passing
    // unnoticed.
    if (started != 0) return {"no thread", -1};
    // The outcome may be read only after the join, which waits for the thread's write to it.
    pthread_join(thread, nullptr);
    return run.outcome;
}

// Pointer, reference, cv and array levels of one declarator, read on a 1 MiB stack: each long chain is
// refused at the declarator limit where it passes it, in every scope that declares.
TEST(DeepNesting, DeclaratorChainsOnASmallStack) {
    struct Case {
        const char* label;
        std::string text;
        const char* outcome;
        int32_t line;
    };
    // The rows keep pointers from limit.c_str(), so this string must outlive them and stay
    // unchanged.
    const std::string limit = "declarator nesting limit exceeded";
    const Case cases[] = {
        {"128 pointers", "int " + repeat("*", 128) + "p;", "tree", 0},
        {"129 pointers", "int " + repeat("*", 129) + "p;", limit.c_str(), 1},
        {"10^4 pointers", "int " + repeat("*", 10000) + "p;", limit.c_str(), 1},
        {"10^5 pointers", "int " + repeat("*", 100000) + "p;", limit.c_str(), 1},
        {"10^4 pointers, parameter", "void f(int " + repeat("*", 10000) + "p);", limit.c_str(), 1},
        {"10^4 pointers, member", "struct S {\n    int " + repeat("*", 10000) + "p;\n};", limit.c_str(), 2},
        {"10^4 pointers, typedef", "typedef int " + repeat("*", 10000) + "p;", limit.c_str(), 1},
        {"10^4 pointers, local", "void f() {\n    int " + repeat("*", 10000) + "p = 0;\n}", limit.c_str(), 2},
        {"10^4 references", "int " + repeat("&", 10000) + "p;", limit.c_str(), 1},
        {"10^4 member pointers", "int " + repeat("A::*", 10000) + "p;", limit.c_str(), 1},
        {"2*10^4 const pointers", "int " + repeat("*const ", 20000) + "p;", limit.c_str(), 1},
        {"128 dimensions", "int p" + repeat("[1]", 128) + ";", "tree", 0},
        {"129 dimensions", "int p" + repeat("[1]", 129) + ";", limit.c_str(), 1},
        {"10^5 dimensions", "int p" + repeat("[1]", 100000) + ";", limit.c_str(), 1},
        {"10^5 dimensions, new", "void f() { p = new int" + repeat("[1]", 100000) + "; }", limit.c_str(), 1},
        // The levels inside a group count on with those around it.
        {"64 and 64 pointers", "int " + repeat("*", 64) + "(" + repeat("*", 64) + "p);", "tree", 0},
        {"64 and 64 pointers and a dimension", "int " + repeat("*", 64) + "(" + repeat("*", 64) + "p)[1];",
         limit.c_str(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // 1 << 20 is 1048576 bytes. The rows that read matter here too: a chain at the full limit
        // has to fit in this stack.
        const auto [message, line] = outcomeOnStack(c.text, size_t(1) << 20);
        EXPECT_EQ(message, c.line ? std::to_string(c.line) + ": " + c.outcome : c.outcome);
        EXPECT_EQ(line, c.line);
    }
}

} // namespace
} // namespace vx
