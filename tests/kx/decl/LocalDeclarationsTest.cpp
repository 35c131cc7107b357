// Declarations of the statement scopes: the host function body's declaration path, the local
// declarator trial, and the declaration templates read in scope kinds 7 to 12.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"
#include "support/ErrorOf.h"

namespace vx {
namespace {

using K = KXParser_;

// The items of a host function body read one after another by its declaration path, as the body's
// loop hands them over: the Block's text, or the line and message of the first error.
std::string body(const std::string& text, uint64_t indent = 0, bool lineComments = true) {
    test::Lexer lexer(text);
    lexer.p.lineComments = lineComments;
    const cstr name;
    K::ScopeState state{0, indent, name, cvar(), cvar(), K::FlagSet(), cvar::cfunc("Block")};
    try {
        for (;;) {
            lexer.p.skip();
            if (lexer.p.atEnd()) break;
            lexer.p.functionBodyDeclaration(state, cvar());
        }
    } catch (const CError& e) {
        return e.message();
    }
    state.block.rehash();
    const cvar tree(std::move(state.block));
    EXPECT_TRUE(test::hashesValid(tree)) << text;
    return test::treeText(tree);
}

TEST(LocalDeclarations, Scratch) {
    for (const char* t :
         {"int a = 1, *b;", "T (x);",       "int a;",       "static int a;",    "f(x, y);",
          "a = b;",         "int c{2};",    "int f(int);",  "auto [a, b] = p;", "using T = int;",
          "x := 5",         "again:",       "o.color = c;", "T (*p)(int);",     "T (x) = y;",
          "a(b) + c;",      "a(b) == c;",   "int x(1, 2);", "int x(a);",        "int a : 3;",
          "A::x y;",        "int m{k: 1};", "int n => 5;",  "T (x), (y);"})
        std::cout << t << "  ==>  " << body(t) << "\n";
}

} // namespace
} // namespace vx
