// Blocks that trail a call, through the public parse: the initializer or map literal given as the
// last argument, the generated lambda over the implicit parameters `__0` ... `__n`, the attached
// CallBlock, the bound on the implicit parameters and the lines of the generated ones.
#include "kx/DialectTable.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>

#include <vx/cLimits.h>

namespace vx::test {
namespace {

// The statement `return <call>` in a function body, and the tree of the returned value.
std::string returned(const std::string& call) {
    const std::string tree = parsedTree("void f() { return " + call + " }");
    const std::string head = "Block(Func(f() void {|} Block(Ret(", tail = "))))";
    if (tree.rfind(head, 0) != 0 || tree.size() < head.size() + tail.size()) return tree;
    return tree.substr(head.size(), tree.size() - head.size() - tail.size());
}

std::string parameters(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i ? " " : "") + std::string("Var(__") + std::to_string(i) + " Type(auto 0 \"&\"))";
    return "[" + out + "]";
}

TEST(CallBlocks, Forms) {
    const struct {
        const char* call;
        std::string tree;
    } rows[] = {
        // A block that uses implicit parameters is a lambda given as the last argument.
        {"each(xs) { print(__0) }",
         "Call(each(xs Lambda(true [] " + parameters(1) +
             " null null Block(DeclOrExpr(print Var(__0 print) Call(print(__0)))))))"},
        {"each(xs)\t{ __0 + 1 }",
         "Call(each(xs Lambda(true [] " + parameters(1) + " null null Block(__0 + 1))))"},
        {"zip(a, b) { __1 = __0 }",
         "Call(zip(a b Lambda(true [] " + parameters(2) + " null null Block(__1 = __0))))"},
        // Every index below the highest one used gets its parameter; leading zeros count for nothing.
        {"g(){__2}", "Call(g(Lambda(true [] " + parameters(3) + " null null Block(__2))))"},
        {"g(x) { __01 }", "Call(g(x Lambda(true [] " + parameters(2) + " null null Block(__01))))"},
        // No implicit parameter: the block is attached to the call.
        {"run(x) { y = 1 }", "CallBlock(run(x) Block(y = 1))"},
        {"run(x) { y = __ + __x + __1x }", "CallBlock(run(x) Block(y = __ + __x + __1x))"},
        {"run(x) { k([] { __0 }) }", "CallBlock(run(x) Block(Call(k(Lambda(false [] [Var(__ Type(auto 0 "
                                     "\"&\"))] null null Block(__0))))))"},
        {"run(x) {}", "CallBlock(run(x) Block())"},
        // An upper-case name or a map literal makes the braces an expression: the last argument.
        {"Point(1) { 2 }", "Call(Point(1 Initializer([2])))"},
        {"Point(1) { __0 }", "Call(Point(1 Initializer([__0])))"},
        {"f(x) { key: 1 }", "Call(f(x {\n  key: 1\n}))"},
        // After empty parentheses only a brace that touches them starts a block.
        {"g() { __0 }", "TypeInit(Call(g()) Initializer([__0]))"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(returned(row.call), row.tree) << "call: " << row.call;
}

// A call with a trailing block is an operand like any call: an argument, an element, a statement.
TEST(CallBlocks, AsArgumentAndStatement) {
    runTrees({
        {"void f() { return h(each(xs) { __0 }, 1) }",
         "Block(Func(f() void {|} Block(Ret(Call(h(Call(each(xs Lambda(true [] [Var(__0 Type(auto 0 \"&\"))] "
         "null "
         "null Block(__0)))) 1))))))"},
        {"void f() { r = run(x) { a() }\n  b() }",
         "Block(Func(f() void {|} Block(r = CallBlock(run(x) Block(Call(a()))) Call(b()))))"},
        // The inner block's parameter is its own; the outer block uses `__0` as the inner call's argument.
        {"void f() { return each(xs) { r = each(__0) { __0 } } }",
         "Block(Func(f() void {|} Block(Ret(Call(each(xs Lambda(true [] [Var(__0 Type(auto 0 \"&\"))] null "
         "null "
         "Block(r = Call(each(__0 Lambda(true [] [Var(__0 Type(auto 0 \"&\"))] null null "
         "Block(__0))))))))))))"},
        {"void f() { return each(xs) { r = k([] { __0 }) } }",
         "Block(Func(f() void {|} Block(Ret(CallBlock(each(xs) Block(r = Call(k(Lambda(false [] [Var(__ "
         "Type(auto 0 "
         "\"&\"))] null null Block(__0))))))))))"},
    });
}

TEST(CallBlocks, ImplicitParameterBound) {
    const std::string last = "__" + std::to_string(cMaxImplicitParameters - 1);
    EXPECT_EQ(returned("g(x) { " + last + " }"), "Call(g(x Lambda(true [] " +
                                                     parameters(int(cMaxImplicitParameters)) +
                                                     " null null Block(" + last + "))))");
    runErrors({
        {"void f() { return g(x) { __64 } }", "1: too many implicit parameters"},
        {"void f() { return g(x) {\n  a(__0)\n  b(__1000)\n} }", "4: too many implicit parameters"},
        {"void f() { return g(x) { __18446744073709551615 } }", "1: too many implicit parameters"},
        {"void f() { return g(x) { __18446744073709551616 } }",
         "1: invalid conversion: 18446744073709551616"},
        // Errors inside the block pass through.
        {"void f() { return g(x) { a( } }", "1: parse error"},
        {"void f() { return g(x) { a }", "1: expected terminator"},
    });
}

// The generated parameters carry the line reached after the block.
TEST(CallBlocks, ParameterLines) {
    KXParser parser;
    parser.setFileId(3);
    const cvar tree = parser.parse("void f() {\n  return g(x) {\n    __1\n  }\n}");
    const cvar& ret = argsOf(argsOf(argsOf(tree)[0])[3])[0];
    ASSERT_TRUE(ret.isFunc("Ret", 1)) << treeText(tree);
    const cvar& call = argsOf(argsOf(ret)[0])[0];
    const cvar& lambda = argsOf(call)[1];
    ASSERT_TRUE(lambda.isFunc("Lambda", 6)) << treeText(tree);
    for (const cvar& parameter : argsOf(lambda)[2].asVector()) {
        EXPECT_EQ(parameter.deref().line_, 4u);
        EXPECT_EQ(parameter.deref().fileId_, 3);
    }
}

// The search for implicit parameters is not bounded by the native stack: a block holding a very
// deep expression tree still becomes a lambda.
TEST(CallBlocks, DeepBlock) {
    std::string sum;
    for (int i = 0; i < 20000; ++i)
        sum += "a + ";
    KXParser parser;
    const cvar tree = parser.parse(cstr("void f() { return g(x) { " + sum + "__0 } }"));
    const cvar& ret = argsOf(argsOf(argsOf(tree)[0])[3])[0];
    const cvar& call = argsOf(argsOf(ret)[0])[0];
    EXPECT_TRUE(argsOf(call)[1].isFunc("Lambda", 6));
}

// Call blocks within call blocks end at the nesting limit with a positioned error.
TEST(CallBlocks, DeepNesting) {
    std::string text = "void f() { ";
    const int n = int(cMaxLambdaDepth) + 1;
    for (int i = 0; i < n; ++i)
        text += "return g(x) { ";
    for (int i = 0; i < n; ++i)
        text += "} ";
    text += "}";
    EXPECT_EQ(parseError(text), "1: lambda nesting limit exceeded (" + std::to_string(cMaxLambdaDepth) + ")");
}

} // namespace
} // namespace vx::test
