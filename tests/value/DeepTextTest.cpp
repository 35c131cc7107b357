// Printing, ordering and measuring values nested far deeper than native recursion can go.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "vx/cvar.h"

namespace vx {
namespace {

using cfunc = cvar::cfunc;

// Levels of containers in the deep trees.
constexpr size_t kTextDepth = 1000000;
// A mixed chain has three containers a level, a node chain two.
constexpr size_t kTextLevels = kTextDepth / 3 + 1;
constexpr size_t kNodeLevels = kTextDepth / 2;

cvar node(cvar inner) {
    return cvar(cfunc("F", std::move(inner)));
}
cvar vectorOf(cvar inner) {
    return cvar(cvar::vector_t(std::move(inner)));
}
cvar mapAround(cvar inner) {
    cvar::map_t m;
    m.emplace("k", std::move(inner));
    return cvar(std::move(m));
}

// F([{k: F([{k: ... bottom}])}]): a node, a vector and a map at every level.
cvar mixedTextChain(size_t levels, cvar bottom) {
    cvar v = std::move(bottom);
    for (size_t i = 0; i < levels; ++i)
        v = node(vectorOf(mapAround(std::move(v))));
    return v;
}

// F([F([... bottom])]): nodes and vectors only.
cvar nodeChain(size_t levels, cvar bottom) {
    cvar v = std::move(bottom);
    for (size_t i = 0; i < levels; ++i)
        v = node(vectorOf(std::move(v)));
    return v;
}

std::string repeated(const std::string& unit, size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

template <class Print> std::string printed(Print&& print) {
    std::ostringstream os;
    print(os);
    return os.str();
}

TEST(DeepText, EveryPrinterWritesADeepTree) {
    const cvar tree = mixedTextChain(kTextLevels, cvar(int64_t(1)));
    const std::string whole = repeated("F([{k: ", kTextLevels) + "1" + repeated("}])", kTextLevels);
    // The top node's argument vector (which holds a vector), and the map two levels down.
    const std::string args = "[" + whole.substr(2, whole.size() - 3) + "]";
    const std::string map = whole.substr(3, whole.size() - 5);
    const cfunc& top = tree.asFunction();
    const cvar::map_t& inner = top.args[0].asVector()[0].asMap();
    struct Case {
        const char* label;
        std::function<std::string()> print;
        const std::string& expected;
    } cases[] = {
        {"output", [&] { return printed([&](std::ostream& os) { tree.output(os); }); }, whole},
        {"toString", [&] { return std::string(tree.toString()); }, whole},
        {"operator+", [&] { return std::string("x" + tree).substr(1); }, whole},
        {"node dump", [&] { return std::string(top.dump()); }, whole},
        {"node stream", [&] { return printed([&](std::ostream& os) { os << top; }); }, whole},
        {"vector stream", [&] { return printed([&](std::ostream& os) { os << top.args; }); }, args},
        {"map", [&] { return printed([&](std::ostream& os) { cOutputMap(os, inner); }); }, map},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = c.print();
        EXPECT_EQ(text.size(), c.expected.size());
        EXPECT_EQ(text.substr(0, 16), c.expected.substr(0, 16));
        EXPECT_EQ(text.substr(text.size() - 16), c.expected.substr(c.expected.size() - 16));
        EXPECT_TRUE(text == c.expected);
    }
}

// A tag that is itself a deep tree is written in the tag's place, before the entries.
TEST(DeepText, DeepMapTagsAndSetMembers) {
    cvar::map_t tagged;
    tagged.emplace("#", nodeChain(kNodeLevels, cvar(int64_t(7))));
    tagged.emplace("z", cvar(int64_t(0)));
    const std::string chain7 = repeated("F([", kNodeLevels) + "7" + repeated("])", kNodeLevels);
    EXPECT_TRUE(cvar(std::move(tagged)).toString() == "{:" + chain7 + " z: 0}");

    // Members sort by the ordering, which decides at the bottom of the chains.
    cvar::set_t members;
    members.insert(nodeChain(kNodeLevels, cvar(int64_t(7))));
    members.insert(nodeChain(kNodeLevels, cvar(int64_t(3))));
    const std::string chain3 = repeated("F([", kNodeLevels) + "3" + repeated("])", kNodeLevels);
    EXPECT_TRUE(cvar(std::move(members)).toString() == "{|" + chain3 + " " + chain7 + "}");
}

struct Relations {
    bool lt, gt, le, ge;
};

TEST(DeepText, OrderingDecidesAtTheBottom) {
    struct Case {
        const char* label;
        cvar left, right;
        Relations expected;
    } cases[] = {
        {"equal mixed chains",
         mixedTextChain(kTextLevels, cvar(int64_t(1))),
         mixedTextChain(kTextLevels, cvar(int64_t(1))),
         {false, false, true, true}},
        {"bottoms 1 and 2",
         nodeChain(kNodeLevels, cvar(int64_t(1))),
         nodeChain(kNodeLevels, cvar(int64_t(2))),
         {true, false, true, false}},
        {"bottoms 2.5 and 2",
         nodeChain(kNodeLevels, cvar(2.5)),
         nodeChain(kNodeLevels, cvar(int64_t(2))),
         {false, true, false, true}},
        {"shorter bottom vector",
         nodeChain(kNodeLevels, cvar::vector_t(cvar(int64_t(1)))),
         nodeChain(kNodeLevels, cvar::vector_t(cvar(int64_t(1)), cvar(int64_t(0)))),
         {true, false, true, false}},
        // Maps order by their entry counts alone: what lies below them does not decide.
        {"maps hide their values",
         mixedTextChain(kTextLevels, cvar(int64_t(1))),
         mixedTextChain(kTextLevels, cvar(int64_t(2))),
         {false, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Relations got{c.left<c.right, c.left> c.right, c.left <= c.right, c.left >= c.right};
        EXPECT_EQ(got.lt, c.expected.lt);
        EXPECT_EQ(got.gt, c.expected.gt);
        EXPECT_EQ(got.le, c.expected.le);
        EXPECT_EQ(got.ge, c.expected.ge);
        // The mirrored relations agree.
        EXPECT_EQ(c.right > c.left, got.lt);
        EXPECT_EQ(c.right <= c.left, got.ge);
    }
}

// Equal subtrees are walked once per comparison, not once per relation at every level: a walk
// that asked both relations of every nested pair would never end on trees this deep.
TEST(DeepText, EqualDeepTreesCompareInLinearTime) {
    const cvar a = nodeChain(kNodeLevels, cvar(int64_t(5)));
    const cvar b = nodeChain(kNodeLevels, cvar(int64_t(5)));
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a <= b);
    EXPECT_TRUE(a >= b);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a.asFunction() == nodeChain(kNodeLevels, cvar(int64_t(6))).asFunction());
}

TEST(DeepText, EqualityOfDeepMixedChains) {
    const cvar a = mixedTextChain(kTextLevels, cvar("bottom"));
    EXPECT_TRUE(a == mixedTextChain(kTextLevels, cvar("bottom")));
    EXPECT_FALSE(a == mixedTextChain(kTextLevels, cvar("other")));
    EXPECT_TRUE(a != mixedTextChain(kTextLevels, cvar("other")));
}

uint64_t usageOf(const cvar& v) {
    uint64_t total = 0;
    v.memoryUsage(total);
    return total;
}

// Every level adds the same amount: the estimate of a deep chain is the one of its bottom and as
// many times the amount of one level.
TEST(DeepText, MemoryEstimateCountsEveryLevel) {
    const cvar bottom("some text long enough to be held apart");
    const uint64_t none = usageOf(bottom);
    const uint64_t one = usageOf(mixedTextChain(1, bottom));
    ASSERT_GT(one, none);
    const cvar tree = mixedTextChain(kTextLevels, bottom);
    EXPECT_EQ(usageOf(tree), none + kTextLevels * (one - none));
    EXPECT_EQ(tree.asFunction().memoryUsage(), usageOf(tree));
}

} // namespace
} // namespace vx
