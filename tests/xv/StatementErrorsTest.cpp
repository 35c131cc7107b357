// Statement texts that fail, each with the line and message of its error; nesting limits.
#include <gtest/gtest.h>

#include <string>

#include "XVTrees.h"

namespace vx::test {
namespace {

const ErrorRow statementErrors[] = {
    {"~x", "1: invalid character: ~"},
    {"case 1", "1: construct not allowed in this scope"},
    {"f()\n  default", "2: construct not allowed in this scope"},
    {"break x", "1: expected terminator"},
    {"x := 1 y := 2", "1: expected terminator"},
    {"import (a)", "1: expected name"},
    {"module 1", "1: expected name"},
    {"a, 1 := 2", "1: expected name"},
    {"a, b", "1: invalid operand"},
    {"}", "1: unexpected '}'"},
    {"f()\n  a\n  }", "3: unexpected '}'"},
    {"f(a, a) 1", "1: duplicate parameter: a"},
    {"f(a = 1, b) 1", "1: default value required"},
    {"xs|", "1: expected one statement"},
};

const ErrorRow lambdaErrors[] = {
    {"x := {\n  a\n", "3: expected '}' after lambda"},
    {"x := { x := 1 }", "1: expected terminator"},
    {"x := { $15 }", "1: lambda supports at most 15 arguments"},
    {"x := { forever a", "1: expected '}' after lambda"},
};

const ErrorRow compoundErrors[] = {
    {"if a break x", "1: expected terminator"},
    {"if a", "1: expected one statement"},
    {"if a\n  b\nelse", "3: expected one statement"},
    {"switch x\n  case 1: a\n  default: b\n  default: c", "4: duplicate default clause"},
    {"switch x\ny", "2: invalid case specifier"},
    {"switch x\n  case 1: break x", "2: expected terminator"},
    {"try a\nb", "2: expected CATCH"},
    {"f()\n  try a\n  # c\n  catch b", "3: expected CATCH"},
    {"class", "1: expected name"},
    {"class 1", "1: expected name"},
};

const ErrorRow memberErrors[] = {
    {"class A\n  3 := x", "2: expected a declaration"},
    {"class A\n  -x", "2: expected a declaration"},
    {"class A\n  ?x", "2: invalid character: ?"},
    {"class A\n  $x", "2: invalid character: $"},
    {"class A\n  print x", "2: construct not allowed outside of function"},
    {"class A\n  forever", "2: construct not allowed outside of function"},
    {"class A\n  case", "2: construct not allowed in this scope"},
    {"class A\n  x, y = 0", "2: expected ':='"},
    {"class A\n  f(a = 1, b) 1", "2: default value required"},
    {"class A\n  A (x) 1", "2: expected: ("},
    {"class A\n  ~A(x) 1", "2: expected: )"},
    {"class A\n  }", "2: unexpected '}'"},
    {"class A\n  f()", "2: expected a function body"},
    {"class A\n  A()", "2: expected one statement"},
    {"class A\n  f(a, a) 1", "2: duplicate parameter: a"},
};

void expectErrors(const ErrorRow* begin, const ErrorRow* end) {
    for (const ErrorRow* row = begin; row != end; ++row)
        EXPECT_EQ(moduleError(row->source), row->error) << row->source;
}

TEST(StatementErrorsTest, Statements) {
    expectErrors(std::begin(statementErrors), std::end(statementErrors));
}

TEST(StatementErrorsTest, Lambdas) {
    expectErrors(std::begin(lambdaErrors), std::end(lambdaErrors));
}

TEST(StatementErrorsTest, CompoundStatements) {
    expectErrors(std::begin(compoundErrors), std::end(compoundErrors));
}

TEST(StatementErrorsTest, ClassMembers) {
    expectErrors(std::begin(memberErrors), std::end(memberErrors));
}

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The module scope and n bodies each on one more level of indentation.
std::string indentedIfs(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += std::string(i, ' ') + "if a\n";
    return out + std::string(n, ' ') + "b\n";
}

TEST(StatementErrorsTest, ScopesNestUpToTheLimit) {
    const size_t limit = 256;
    EXPECT_EQ(moduleTree(indentedIfs(limit - 1)).rfind("Block(", 0), 0u);
    EXPECT_EQ(moduleError(indentedIfs(limit)), std::to_string(limit + 1) + ": parser nesting limit exceeded");
    EXPECT_EQ(moduleTree(repeated("if a ", limit - 1) + "b").rfind("Block(", 0), 0u);
    EXPECT_EQ(moduleError(repeated("if a ", limit) + "b"), "1: parser nesting limit exceeded");
    // The counter is given back after the failure.
    EXPECT_EQ(moduleTree(indentedIfs(limit - 1)).rfind("Block(", 0), 0u);
}

TEST(StatementErrorsTest, DeepTextsGivePositionedErrors) {
    for (const std::string& text :
         {repeated("x := {", 100000), repeated("f()\n  ", 1) + repeated("forever ", 100000),
          repeated("switch x\n case 1: ", 5000), repeated("class A\n", 5000)}) {
        const std::string message = moduleError(text);
        EXPECT_NE(message.find("parser nesting limit exceeded"), std::string::npos) << message;
    }
}

TEST(StatementErrorsTest, LongStatementListsAndChains) {
    XVParser parser;
    const cvar many = parser.parse(cstr(repeated("x := 1\n", 100000)));
    ASSERT_TRUE(many.isFunction());
    EXPECT_EQ(many.asFunction().args.size(), 100001u);
    const cvar chain = parser.parse(cstr("if a b\n" + repeated("else if a b\n", 100000) + "else c\n"));
    ASSERT_TRUE(chain.isFunction());
    EXPECT_EQ(chain.asFunction().args.size(), 2u);
}

} // namespace
} // namespace vx::test
