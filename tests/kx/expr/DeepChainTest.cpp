// Long operator chains: their trees are as deep as the chain, and reading, walking and releasing
// them uses no native recursion as deep as the tree.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <vx/KXParser.h>

namespace vx {
namespace {

// "a" followed by `links` copies of `link` (an operator with its right operand).
std::string chainOf(const std::string& link, size_t links) {
    std::string text = "a";
    text.reserve(1 + link.size() * links);
    for (size_t i = 0; i < links; ++i)
        text += link;
    return text;
}

// Walks down argument `arg` of nodes named `name`; the number of such nodes on the way.
size_t chainDepth(const cvar& tree, const char* name, size_t arg) {
    size_t depth = 0;
    const cvar* v = &tree;
    while (v->isFunc(name) && v->asFunction().args.size() > arg) {
        ++depth;
        v = &v->asFunction().args[arg];
    }
    return depth;
}

// Far deeper than native recursion goes on an 8 MiB stack; the first chain is longer still.
constexpr size_t kLinks = 200000;
constexpr size_t kLongest = 1000000;

// Chains of every shape the reduction builds: left to right on the left operand, right to left and
// prefix on the right one, conditionals whose middle is reduced first.
TEST(DeepChain, LongChainsOfEveryShape) {
    struct Case {
        std::string text;
        const char* node;
        size_t arg;
        size_t depth;
    };
    const Case cases[] = {
        {chainOf(" && a", kLongest), "And", 0, kLongest},
        {chainOf("+a", kLinks), "Add", 0, kLinks},
        {chainOf(".b", kLinks), "Dot", 0, kLinks},
        // a() is one Call node, each further () an ExprCall over it
        {chainOf("()", kLinks), "ExprCall", 0, kLinks - 1},
        {chainOf("=a", kLinks), "Set", 1, kLinks},
        {std::string(kLinks, '!') + "a", "Not", 0, kLinks},
        {chainOf(" ? x = y : a", kLinks / 4), "Select", 2, kLinks / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 24));
        KXParser parser;
        const auto start = std::chrono::steady_clock::now();
        cvar tree = parser.parseExpr(cstr(c.text));
        EXPECT_EQ(chainDepth(tree, c.node, c.arg), c.depth);
        tree = cvar();
        // Reading and releasing take time in proportion to the length, not to its square.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}

// The tree of an interpolated expression is read by a nested parse and its lines are mapped back;
// the string token bounds the chain.
TEST(DeepChain, InterpolatedChain) {
    constexpr size_t links = 12000;
    KXParser parser;
    const cvar tree = parser.parseExpr(cstr("\"${" + chainOf(" &&\na", links) + "}\""));
    ASSERT_TRUE(tree.isFunc("Call"));
    const cvar& cstrCall = tree.asFunction().args[0];
    ASSERT_TRUE(cstrCall.isFunc("vx::cStr"));
    const cvar& chain = cstrCall.asFunction().args[0];
    EXPECT_EQ(chainDepth(chain, "And", 0), links);
    // each And stands on the line of its operator, the innermost on line 1
    const cvar* v = &chain;
    for (size_t line = links; line > 0; --line, v = &v->asFunction().args[0])
        ASSERT_EQ(v->line_, line);
}

TEST(DeepChain, DeclarationWithAChainedInitializer) {
    KXParser parser;
    const cvar unit = parser.parse(cstr("bool b = " + chainOf(" && a", kLongest) + ";\n"));
    EXPECT_FALSE(unit.isNull());
}

} // namespace
} // namespace vx
