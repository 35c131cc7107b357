// Lambda expressions through the public parse: captures, template heads, specifiers, the implicit
// parameter `__`, the colon form, the look-ahead that tells a lambda from a subscript or a list, the
// lines the captures carry, and every refusal.
#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::test {
namespace {

// The tree of `auto g = <lambda>;` at namespace scope, and that of the lambda alone.
std::string lambdaTree(const std::string& lambda) {
    const std::string tree = parsedTree("auto g = " + lambda + ";");
    const std::string head = "Block(VarSet(g auto ", tail = "))";
    if (tree.rfind(head, 0) != 0 || tree.size() < head.size() + tail.size()) return tree;
    return tree.substr(head.size(), tree.size() - head.size() - tail.size());
}

void runLambdas(const std::vector<TreeRow>& rows) {
    for (const TreeRow& row : rows)
        EXPECT_EQ(lambdaTree(row.source), row.tree) << "source: " << row.source;
}

constexpr const char* implicit = "[Var(__ Type(auto 0 \"&\"))]";

std::string withImplicit(const std::string& before, const std::string& after) {
    return before + implicit + after;
}

TEST(Lambdas, Captures) {
    runLambdas({
        {"[]{}", withImplicit("Lambda(false [] ", " null null Block())").c_str()},
        {"[](){}", "Lambda(false [] [] null null Block())"},
        {"[&]() {}", "Lambda(true [] [] null null Block())"},
        {"[&, x]() {}", "Lambda(true [x] [] null null Block())"},
        {"[=, &y]() {}", "Lambda(false [= &y] [] null null Block())"},
        {"[ x , this , *this ]() {}", "Lambda(false [x this *this] [] null null Block())"},
        {"[xs..., &ys...]() {}", "Lambda(false [Expand(xs) Expand(&ys)] [] null null Block())"},
        {"[&x = y]() {}", "Lambda(false [CaptureSet(x {|reference} y)] [] null null Block())"},
        {"[...xs = f()]() {}", "Lambda(false [CaptureSet(xs {|pack} Call(f()))] [] null null Block())"},
        {"[&...xs = f()]() {}",
         "Lambda(false [CaptureSet(xs {|pack reference} Call(f()))] [] null null Block())"},
        {"[v{1}]() {}", "Lambda(false [CaptureInit(v {|} Initializer([1]))] [] null null Block())"},
        {"[v(1, 2)]() {}", "Lambda(false [CaptureArgs(v {|} [1 2])] [] null null Block())"},
        {"[c = ']', n = 1'000]() {}",
         "Lambda(false [CaptureSet(c {|} Char(\"]\")) CaptureSet(n {|} 1000)] [] null null Block())"},
        {"[/* c */ x /* d */]() {}", "Lambda(false [x] [] null null Block())"},
    });
}

TEST(Lambdas, TemplateHeadsAndSpecifiers) {
    runLambdas({
        {"[]<class T>(T a) {}", "Lambda(false [] [Var(a T)] null [TemplateType(T)] Block())"},
        {"[]<class T> requires C<T> (T a) {}",
         "Lambda(false [] [Var(a T)] null [TemplateType(T)] {|TemplateRequires(Templated(C [T]))} Block())"},
        // The specifier words come in any order, each once; seven arguments with a specifier.
        {"[]() mutable static {}", "Lambda(false [] [] null null {|mutable static} Block())"},
        {"[]() static mutable {}", "Lambda(false [] [] null null {|mutable static} Block())"},
        {"[]() constexpr {}", "Lambda(false [] [] null null {|constexpr} Block())"},
        {"[]() consteval {}", "Lambda(false [] [] null null {|consteval} Block())"},
        {"[]() noexcept {}", "Lambda(false [] [] null null {|noexcept} Block())"},
        {"[]() mutable noexcept(false) {}",
         "Lambda(false [] [] null null {|mutable noexcept(false)} Block())"},
        {"[] (int a) -> int { return a; }", "Lambda(false [] [Var(a int)] int null Block(Ret(a)))"},
        {"[]() -> C auto {}", "Lambda(false [] [] ConstrainedType(C auto) null Block())"},
        {"[]<class T>(T a) requires C<T> {}",
         "Lambda(false [] [Var(a T)] null [TemplateType(T)] {|RequiresClause(Templated(C [T]))} Block())"},
        {"[] [[nodiscard]] (int a) {}",
         "Lambda(false [] [Var(a int)] null null {|Attributes([Attribute(nodiscard none)])} Block())"},
        {"[]() mutable [[a]] -> int {}",
         "Lambda(false [] [] int null {|TypeAttributes([Attribute(a none)]) mutable} Block())"},
        // Without a parameter list the implicit parameter stands, and the specifiers still follow.
        {"[x] mutable {}", withImplicit("Lambda(false [x] ", " null null {|mutable} Block())").c_str()},
        {"[x] -> int { return __; }", withImplicit("Lambda(false [x] ", " int null Block(Ret(__)))").c_str()},
    });
}

// `[captures]: statement` has the one statement as its body and leaves what follows it alone.
TEST(Lambdas, ColonForm) {
    runTrees({
        {"void f() { g = []: __ * 2; h() }", "Block(Func(f() void {|} Block(g = Lambda(false [] [Var(__ "
                                             "Type(auto 0 \"&\"))] null null Block(__ * 2)) "
                                             "Call(h()))))"},
        {"void f() {\n  g = [&]: __ + 1\n  h()\n}", "Block(Func(f() void {|} Block(g = Lambda(true [] "
                                                    "[Var(__ Type(auto 0 \"&\"))] null null Block(__ + 1)) "
                                                    "Call(h()))))"},
        {"void f() { k(xs, [n]: __ < n) }",
         "Block(Func(f() void {|} Block(Call(k(xs Lambda(false [n] [Var(__ Type(auto 0 \"&\"))] null null "
         "Block(__ < n)))))))"},
    });
}

// A lambda is an operand: it can be called and passed like any other.
TEST(Lambdas, AsOperand) {
    runTrees({
        {"void f() { r = [](int a) { return a; }(1) }",
         "Block(Func(f() void {|} Block(r = ExprCall(Lambda(false [] [Var(a int)] null null Block(Ret(a))) "
         "[1]))))"},
        {"void f() { sort(v, [](auto a, auto b) { return a < b; }) }",
         "Block(Func(f() void {|} Block(Call(sort(v Lambda(false [] [Var(a auto) Var(b auto)] null null "
         "Block(Ret(a < b))))))))"},
        {"void f() { r = [x]{ return [y]{ return x + y; }; } }",
         "Block(Func(f() void {|} Block(r = Lambda(false [x] [Var(__ Type(auto 0 \"&\"))] null null "
         "Block(Ret(Lambda(false [y] [Var(__ Type(auto 0 \"&\"))] null null Block(Ret(x + y)))))))))"},
    });
}

TEST(Lambdas, Errors) {
    runErrors({
        {"auto g = [*x]{};", "1: expected *this capture"},
        {"auto g = [&*this]{};", "1: expected *this capture"},
        {"auto g = [...*this]{};", "1: expected *this capture"},
        {"auto g = [&this]{};", "1: invalid reference capture of this"},
        {"auto g = [this = p]{};", "1: this cannot have a capture initializer"},
        {"auto g = [*this(1)]{};", "1: this cannot have a capture initializer"},
        {"auto g = [xs... = 1]{};", "1: an init-capture ellipsis must precede its name"},
        {"auto g = [xs...{1}]{};", "1: an init-capture ellipsis must precede its name"},
        {"auto g = [...xs]{};", "1: a simple-capture ellipsis must follow its name"},
        {"auto g = [this...]{};", "1: this cannot be a capture pack"},
        {"auto g = [*this...]{};", "1: this cannot be a capture pack"},
        {"auto g = []<>(){};", "1: a lambda template parameter list cannot be empty"},
        {"auto g = []() mutable mutable {};", "1: duplicate lambda specifier: mutable"},
        {"auto g = []() static constexpr static {};", "1: duplicate lambda specifier: static"},
        {"auto g = []() constexpr consteval {};", "1: constexpr and consteval cannot be combined"},
        // The lone `&` and `=` are default captures only when they come first.
        {"auto g = [x, &]{};", "1: expected name"},
        {"auto g = [x, =]{};", "1: expected name"},
        {"auto g = [x y]{};", "1: expected: ,"},
        {"auto g = [a[i]](){};", "1: expected: ,"},
        {"auto g = []() noexcept(true {};", "1: expected: )"},
        // The parts after the captures come in one order; a word out of it is left for the body.
        {"auto g = []() noexcept mutable {};", "1: expected: {"},
        {"auto g = [x]\n  mutable x;", "2: expected: {"},
    });
}

TEST(Lambdas, Lookahead) {
    const struct {
        const char* text;
        bool lambda;
    } rows[] = {
        {"[a[i]](", true},      {"[x] mutable", true},  {"[x] <", true},          {"[x] ->", true},
        {"[x]\n{", true},       {"[x]:", true},         {"[c = ']']{", true},     {"[n = 1'000]{", true},
        {"[s = \"]\"]{", true}, {"[x] requires", true}, {"[x] noexcept", true},   {"[x] constexpr", true},
        {"[1, 2];", false},     {"[a)", false},         {"[x] /* c */ {", false}, {"[x] mutablex", false},
        {"[x", false},          {"[x]", false},         {"[x] + 1", false},       {"[(]){", false},
    };
    for (const auto& row : rows) {
        Lexer lexer(row.text);
        lexer.at(1);
        EXPECT_EQ(lexer.p.isLambda(), row.lambda) << row.text;
        EXPECT_EQ(lexer.pos(), 1u) << row.text;
        EXPECT_TRUE(lexer.tokens().empty()) << row.text;
    }
}

// The specifier words, `noexcept` and `requires` are keyword tokens; `...` and `->` operator tokens.
TEST(Lambdas, Tokens) {
    const std::string text = "auto g = [...xs = 1]<class T>() mutable noexcept -> int requires C<T> {};";
    KXParser parser;
    parser.parse(text.c_str());
    const auto kindAt = [&](const std::string& word) {
        const uint64_t start = text.find(word);
        for (const KXParser::Token& t : parser.tokens())
            if (t.start() == start && t.length == word.size()) return int(t.kind());
        return -1;
    };
    EXPECT_EQ(kindAt("..."), 1);
    EXPECT_EQ(kindAt("mutable"), 8);
    EXPECT_EQ(kindAt("noexcept"), 8);
    EXPECT_EQ(kindAt("->"), 1);
    EXPECT_EQ(kindAt("requires"), 8);
}

// Inside a stretch marked as plain C++ a lambda without parameters gets no implicit parameter.
TEST(Lambdas, InsideCppRanges) {
    const std::string text = "auto g = []{};";
    KXParser parser;
    parser.setLineComments(true);
    {
        const KXParser::CppRanges marked(text.data(), text.size(), {{9, 11}});
        EXPECT_EQ(treeText(parser.parse(text.c_str())),
                  "Block(VarSet(g auto Lambda(false [] [] null null Block())))");
    }
    EXPECT_EQ(treeText(parser.parse(text.c_str())),
              "Block(VarSet(g auto Lambda(false [] [Var(__ Type(auto 0 \"&\"))] null null Block())))");
}

// Each capture but the default `=` carries the line it begins on; the implicit parameter the line
// current when it is made, after the blanks that follow the captures.
TEST(Lambdas, CaptureLines) {
    const std::string text = "auto g = [=,\n  x,\n  &y = z,\n  w...]\n  {};";
    KXParser parser;
    parser.setFileId(5);
    const cvar tree = parser.parse(text.c_str());
    const cvar& lambda = argsOf(argsOf(tree)[0])[2];
    ASSERT_TRUE(lambda.isFunc("Lambda", 6)) << treeText(tree);
    const cvar::vector_t& captures = argsOf(lambda)[1].asVector();
    ASSERT_EQ(captures.size(), 4u);
    const uint32_t lines[] = {0, 2, 3, 4};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(captures[i].deref().line_, lines[i]) << i;
        EXPECT_EQ(captures[i].deref().fileId_, i == 0 ? 0 : 5) << i;
    }
    const cvar& parameter = argsOf(lambda)[2].asVector()[0];
    EXPECT_EQ(parameter.deref().line_, 5u);
    EXPECT_EQ(parameter.deref().fileId_, 5);
}

// Nesting that reaches a limit is a positioned error: lambdas within lambdas, within capture
// initializers, and within the trial readings of local declarations.
TEST(Lambdas, DeepNesting) {
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const std::string limit = "1: lambda nesting limit exceeded (" + std::to_string(cMaxLambdaDepth) + ")";
    const int n = int(cMaxLambdaDepth) + 1;
    runErrors({
        {("void f() { return " + repeat("[] { return ", n) + "1" + repeat(" }", n) + " }").c_str(),
         limit.c_str()},
        {("void f() { g = " + repeat("[x = ", n) + "1" + repeat("]{}", n) + " }").c_str(), limit.c_str()},
        {("void f() { g = " + repeat("k([]: ", n) + "1" + repeat(")", n) + " }").c_str(), limit.c_str()},
        // Seven levels of local-declaration trials, each holding ten lambdas.
        {("void f() { " + repeat("x(a) = g([] { " + repeat("return [] { ", 9), 7) + "1" +
          repeat(repeat(" }", 9) + " })", 7) + " }")
             .c_str(),
         limit.c_str()},
    });
    const int fits = int(cMaxLambdaDepth) - 1;
    const std::string nested =
        "void f() { return " + repeat("[] { return ", fits) + "1" + repeat(" }", fits) + " }";
    EXPECT_EQ(parsedTree(nested).rfind("Block(Func(f() void {|} Block(Ret(Lambda(false [] ", 0), 0u);
}

} // namespace
} // namespace vx::test
