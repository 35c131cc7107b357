// Preprocessor lines, includes and the platform conditionals, read the way a scope loop reads them.
#include "kx/KXParserTestAccess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx {
namespace {

using test::errorOf;
using test::Lexer;

// A stand-in for a scope loop: every line is an item, except that a '#' at the start of an item goes
// to the preprocessor with a kind-12 token over it.
cvar::cfunc readBody(Lexer& l) {
    // Each pass starts at the beginning of an item. The blanks before it are dropped first, so an
    // indented '#' is still seen as a directive.
    cvar::cfunc body("Block");
    while (!l.p.atEnd()) {
        while (KXParser_::isBlank(l.p.peek()))
            l.p.step();
        if (l.p.peek() == '\n') {
            // Newlines go through advanceTo because it counts lines, and the line numbers in nodes
            // and errors depend on that count.
            l.p.advanceTo(l.pos() + 1, false);
        } else if (l.p.peek() == '#') {
            // The token must exist before the call: preprocess extends it over the rest of the
            // directive, and the position has to be past the '#'.
            l.p.token(12, 1);
            l.p.preprocess(body);
        } else {
            // The newline is left for the next pass, so it is counted in one place.
            const uint64_t from = l.pos();
            while (!l.p.atEnd() && l.p.peek() != '\n')
                l.p.step();
            body.push(cvar(l.p.text(from, l.pos())));
        }
    }
    return body;
}

// The body as texts: items as they are, "P:" and the text of a Preprocess node, "I:" with the flag
// and the path of an Include node.
std::vector<std::string> render(const cvar::cfunc& body) {
    // A node of an unexpected name or argument count is shown with a "?" in front, so a wrong tree
    // appears in the failure message instead of being read through the wrong arguments.
    std::vector<std::string> out;
    for (const cvar& v : body.args) {
        if (v.isString()) {
            out.push_back(static_cast<const cstr&>(v));
        } else if (v.isFunc("Preprocess", 1)) {
            out.push_back("P:" + static_cast<const cstr&>(v.asFunction().args[0]));
        } else if (v.isFunc("Include", 2)) {
            const cvar::vector_t& a = v.asFunction().args;
            out.push_back(std::string("I:") + (bool(a[0]) ? "true:" : "false:") +
                          static_cast<const cstr&>(a[1]));
        } else {
            out.push_back("?" + v.toString());
        }
    }
    return out;
}

using Texts = std::vector<std::string>;

Texts parseBody(const std::string& text) {
    Lexer l(text);
    return render(readBody(l));
}

// Gives the message of the error, or the text "<no error>" when the body is read to its end.
std::string bodyError(const std::string& text) {
    Lexer l(text);
    return errorOf([&] { readBody(l); });
}

// The node keeps the text between '#' and the newline byte for byte, with the blanks after '#'. A
// lone '#' gives an empty text, and the end of the source ends a directive as a newline does.
TEST(Preprocessor, DirectivesStayAsWritten) {
    EXPECT_EQ(parseBody("#define X 1\nx"), (Texts{"P:define X 1", "x"}));
    EXPECT_EQ(parseBody("#  pragma once\n"), (Texts{"P:  pragma once"}));
    EXPECT_EQ(parseBody("#\n"), (Texts{"P:"}));
    EXPECT_EQ(parseBody("#error at the end"), (Texts{"P:error at the end"}));
}

TEST(Preprocessor, ContinuationLines) {
    Lexer l("#define M(a) \\\n  (a)\nnext");
    const cvar::cfunc body = readBody(l);
    EXPECT_EQ(render(body), (Texts{"P:define M(a) \\\n  (a)", "next"}));
    EXPECT_EQ(l.line(), 3u);
    // A blank after the backslash ends the directive with its line.
    EXPECT_EQ(parseBody("#define M \\ \ncode"), (Texts{"P:define M \\ ", "code"}));
}

// The token runs from '#' to before the closing newline, here 12 bytes for the first line with its
// newline and 2 for " 1". The '#' counts towards the limit, so 65535 bytes after it are one too
// many.
TEST(Preprocessor, TheDirectiveIsOneToken) {
    Lexer l("#define X \\\n 1\n");
    readBody(l);
    ASSERT_EQ(l.tokens().size(), 1u);
    EXPECT_EQ(l.tokens()[0].kind(), 12);
    EXPECT_EQ(l.tokens()[0].length, 14);
    EXPECT_EQ(bodyError("#" + std::string(65535, 'x')), "1: token exceeds 65535 bytes");
}

// The flag is true for quotes and false for angle brackets. Bare names form a list up to the end
// of the line, and each becomes its own node with the path vx/name.h.
TEST(Preprocessor, Includes) {
    EXPECT_EQ(parseBody("#include \"a/b.h\"\n"), (Texts{"I:true:a/b.h"}));
    EXPECT_EQ(parseBody("#include <vector>\n"), (Texts{"I:false:vector"}));
    EXPECT_EQ(parseBody("#include\n  <map>\n"), (Texts{"I:false:map"}));
    EXPECT_EQ(parseBody("#include cvar CProgram\nx"),
              (Texts{"I:false:vx/cvar.h", "I:false:vx/CProgram.h", "x"}));
    // A quoted or angled path may follow on the next line, but with nothing there the directive
    // adds no node.
    EXPECT_EQ(parseBody("#include\n"), (Texts{}));
    // "include" needs no word end here, so the "s" left over is read as a name. A blank after '#'
    // instead makes the line an ordinary directive, kept as written.
    EXPECT_EQ(parseBody("#includes\n"), (Texts{"I:false:vx/s.h"}));
    EXPECT_EQ(parseBody("# include <x>\n"), (Texts{"P: include <x>"}));
    // The closing mark must be on the line of the opening one; the quote on the next line does not
    // count.
    EXPECT_EQ(bodyError("#include \"a.h\nx\""), "1: unterminated include");
    EXPECT_EQ(bodyError("#include <a.h"), "1: unterminated include");
    EXPECT_EQ(bodyError("#include cvar;"), "1: expected name");
    EXPECT_EQ(bodyError("#include class"), "1: a C++ keyword cannot be used as a name: class");
}

// The directive token ends with the blank before the first name, 8 + 1 bytes. Each name has a
// token of kind 0, and the two blanks at 13 and 14 belong to none, so the second name starts at
// 15.
TEST(Preprocessor, NameListTokens) {
    Lexer l("#include cvar  CProgram\n");
    readBody(l);
    ASSERT_EQ(l.tokens().size(), 3u);
    EXPECT_EQ(l.tokens()[0].kind(), 12);
    EXPECT_EQ(l.tokens()[0].length, 9); // "#include "
    EXPECT_EQ(l.tokens()[1].kind(), 0);
    EXPECT_EQ(l.tokens()[1].start(), 9u);
    EXPECT_EQ(l.tokens()[1].length, 4);
    EXPECT_EQ(l.tokens()[2].start(), 15u);
    EXPECT_EQ(l.tokens()[2].length, 8);
}

TEST(Preprocessor, NodesCarryTheDirectiveLine) {
    Lexer l("x\n#include\n\"a\"\n#define Y\n");
    l.p.fileId = 9;
    const cvar::cfunc body = readBody(l);
    ASSERT_EQ(body.args.size(), 3u);
    EXPECT_EQ(body.args[1].line_, 2u);
    EXPECT_EQ(body.args[1].fileId_, 9);
    EXPECT_EQ(body.args[2].line_, 4u);

    Lexer quiet("#define Y\n");
    // With lineComments set, nodes carry neither line nor file, although fileId is given.
    quiet.p.lineComments = true;
    quiet.p.fileId = 9;
    const cvar::cfunc b = readBody(quiet);
    ASSERT_EQ(b.args.size(), 1u);
    EXPECT_EQ(b.args[0].line_, 0u);
    EXPECT_EQ(b.args[0].fileId_, 0);
}

// __APPLE__ is taken as defined, whatever system runs the test, so one branch is read and the
// other skipped, and the directives leave no node. This needs the exact form: one blank before the
// name and nothing but blanks after it. Any other form stays in the tree with both branches.
TEST(Preprocessor, PlatformConditionals) {
    struct Case {
        const char* text;
        Texts body;
    } cases[] = {
        {"#ifdef __APPLE__\nA\n#else\nB\n#endif\n", {"A"}},
        {"#ifndef __APPLE__\nA\n#else\nB\n#endif\n", {"B"}},
        {"#ifndef __APPLE__\nA\n#endif\nC", {"C"}},
        {"#ifdef __APPLE__\nA\n#endif\nC", {"A", "C"}},
        {"#ifndef __APPLE__\n#if X\nC\n#endif\nA\n#else\nB\n#endif\n", {"B"}},
        {"#ifndef __APPLE__\n  #  ifdef Y\n#else\n#endif\nA\n#else\nB\n#endif\n", {"B"}},
        {"#ifdef __APPLE__\nA\n#else\n#ifndef __APPLE__\nB\n#endif\nC\n#endif\nD", {"A", "D"}},
        {"  #   ifdef __APPLE__  \nA\n#endif\n", {"A"}},
        {"#ifdef __APPLE__ // mac\nA\n#endif\n", {"P:ifdef __APPLE__ // mac", "A", "P:endif"}},
        {"#if defined(__APPLE__)\nA\n#endif\n", {"P:if defined(__APPLE__)", "A", "P:endif"}},
        {"#ifdef  __APPLE__\nA\n#else\nB\n#endif\n", {"P:ifdef  __APPLE__", "A", "P:else", "B", "P:endif"}},
        {"#ifndef __APPLE__\n\"#else\"\n/*\n#else\n*/\nB\n#endif\n", {"*/", "B"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseBody(c.text), c.body) << c.text;
}

TEST(Preprocessor, PlatformBranchLinesAreCounted) {
    Lexer l("#ifndef __APPLE__\na\nb\n#else\nB\n#endif\n");
    const cvar::cfunc body = readBody(l);
    EXPECT_EQ(render(body), (Texts{"B"}));
    EXPECT_EQ(l.line(), 7u);
    // The skipped lines record no tokens: only the three directives have one.
    EXPECT_EQ(l.tokens().size(), 3u);
}

// The parser does not evaluate these conditions, so both branches and each directive stay as
// items. A parenthesis or a tab directly after the word is accepted as its end.
TEST(Preprocessor, OtherConditionalsStayInTheTree) {
    EXPECT_EQ(parseBody("#if X\nA\n#else\nB\n#endif\n"), (Texts{"P:if X", "A", "P:else", "B", "P:endif"}));
    EXPECT_EQ(parseBody("#if(X)\n#elif Y\n#endif // X\n"), (Texts{"P:if(X)", "P:elif Y", "P:endif // X"}));
    EXPECT_EQ(parseBody("#ifdef\tX\nA\n#endif\n"), (Texts{"P:ifdef\tX", "A", "P:endif"}));
}

// Conditionals still open at the end of the text stay on the stack, and readBody returns without
// an error. The platform entry has skipped 0 because its first branch is being read.
TEST(Preprocessor, ConditionalNesting) {
    Lexer l("#if X\n#ifdef __APPLE__\n#ifdef Y\n");
    readBody(l);
    ASSERT_EQ(l.p.conditionals.size(), 3u);
    EXPECT_EQ(l.p.conditionals[0].platform, 0);
    EXPECT_EQ(l.p.conditionals[1].platform, 1);
    EXPECT_EQ(l.p.conditionals[1].skipped, 0);
    EXPECT_EQ(l.p.conditionals[2].platform, 0);
    Lexer closed("#if X\n#else\n#endif\n");
    readBody(closed);
    EXPECT_TRUE(closed.p.conditionals.empty());
}

// The line is that of the offending directive, or the line where the text ends for an unterminated
// conditional: three newlines give 4. A platform conditional fails this way when the end comes
// while a branch is being skipped, and the #endif of an inner conditional does not close it.
TEST(Preprocessor, Errors) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"#if X\n#else\n#else\n", "3: duplicate #else"},
        {"#ifdef __APPLE__\n#else\n#else\n", "3: duplicate #else"},
        {"#endif\n", "1: unexpected #endif"},
        {"#else\n", "1: unexpected #else"},
        {"#elif Y\n", "1: unexpected #elif"},
        {"#if X\n#endif\n#endif\n", "3: unexpected #endif"},
        {"#ifdef __APPLE__\nA\n#elif X\n", "3: #elif in a platform conditional is not supported"},
        {"#ifndef __APPLE__\nA\n#elif X\n", "3: #elif in a platform conditional is not supported"},
        {"#ifndef __APPLE__\nA\nB\n", "4: unterminated platform conditional"},
        {"#ifndef __APPLE__\nA\n#if X\n#endif", "4: unterminated platform conditional"},
        {"#ifdef __APPLE__\nA\n#else\nB", "4: unterminated platform conditional"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bodyError(c.text), c.error) << c.text;
}

} // namespace
} // namespace vx
