// The KVON writer on trees nested far deeper than native recursion can go, and such texts read
// back.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "kx/lex/KVONText.h"
#include "vx/CError.h"
#include "vx/KVONWriter.h"
#include "vx/KXParser.h"
#include "vx/cLimits.h"
#include "vx/cvar.h"

namespace vx {
namespace {

using test::kvon;
using test::S;
using cfunc = cvar::cfunc;
using csym = cvar::csym;

constexpr size_t kDepth = 1000000;

std::string repeated(const std::string& unit, size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

cvar keyedMap(cvar inner) {
    cvar::map_t m;
    m.emplace("k", std::move(inner));
    return cvar(std::move(m));
}

// `levels` times `wrap` around `bottom`.
cvar chain(size_t levels, cvar bottom, const std::function<cvar(cvar)>& wrap) {
    cvar v = std::move(bottom);
    for (size_t i = 0; i < levels; ++i)
        v = wrap(std::move(v));
    return v;
}

cvar binary(const char* head, cvar left, cvar right) {
    return cvar(cfunc(head, std::move(left), std::move(right)));
}

cvar unary(const char* head, cvar operand) {
    return cvar(cfunc(head, std::move(operand)));
}

// A node, a vector and a map at every level: F([{k: ...}]).
cvar mixedChain(size_t levels, cvar bottom) {
    return chain(levels, std::move(bottom),
                 [](cvar v) { return unary("F", cvar(cvar::vector_t(keyedMap(std::move(v))))); });
}

struct DeepCase {
    const char* label;
    std::function<cvar()> build;
    std::string expected;
};

TEST(KVONWriterDepth, DeepTreesAreWrittenWhole) {
    const size_t n = kDepth;
    const size_t mixed = kDepth / 3 + 1;
    // Maps indent their entries two blanks a level: a deep chain of maps writes a text that grows
    // with the square of its depth.
    const size_t maps = 2000;
    std::string mapText;
    for (size_t i = 0; i < maps; ++i)
        mapText += "{\n" + std::string(2 * (i + 1), ' ') + "k: ";
    mapText += "1";
    for (size_t i = maps; i-- > 0;)
        mapText += "\n" + std::string(2 * i, ' ') + "}";

    const DeepCase cases[] = {
        {"nodes, vectors and maps", [&] { return mixedChain(mixed, cvar(int64_t(1))); },
         repeated("F([{\n  k: ", mixed) + "1" + repeated("\n}])", mixed)},
        {"vectors",
         [&] {
             return chain(n, cvar(int64_t(1)), [](cvar v) { return cvar(cvar::vector_t(std::move(v))); });
         },
         repeated("[", n) + "1" + repeated("]", n)},
        {"maps", [&] { return chain(maps, cvar(int64_t(1)), keyedMap); }, mapText},
        {"a set between vectors",
         [&] {
             const auto vector = [](cvar v) { return cvar(cvar::vector_t(std::move(v))); };
             cvar::set_t members;
             members.insert(chain(maps, cvar(int64_t(1)), vector));
             return chain(maps, cvar(std::move(members)), vector);
         },
         repeated("[", maps) + "{|" + repeated("[", maps) + "1" + repeated("]", maps) + "}" +
             repeated("]", maps)},
        {"left-deep subtraction",
         [&] { return chain(n, S("a"), [](cvar v) { return binary("Sub", std::move(v), S("b")); }); },
         "a" + repeated(" - b", n)},
        {"right-deep subtraction",
         [&] {
             return chain(n - 1, binary("Sub", S("a"), S("b")),
                          [](cvar v) { return binary("Sub", S("a"), std::move(v)); });
         },
         "a - " + repeated("(a - ", n - 1) + "b" + repeated(")", n - 1)},
        {"left-deep power",
         [&] {
             return chain(n - 1, binary("Pow", S("a"), S("b")),
                          [](cvar v) { return binary("Pow", std::move(v), S("b")); });
         },
         repeated("(", n - 1) + "a^b" + repeated(")^b", n - 1)},
        {"right-deep assignment",
         [&] { return chain(n, S("b"), [](cvar v) { return binary("Set", S("a"), std::move(v)); }); },
         repeated("a = ", n) + "b"},
        {"negations", [&] { return chain(n, S("x"), [](cvar v) { return unary("Neg", std::move(v)); }); },
         repeated("-(", n) + "x" + repeated(")", n)},
        {"negations of sums",
         [&] {
             return chain(n, S("x"),
                          [](cvar v) { return unary("Not", binary("Add", std::move(v), cvar(int64_t(1)))); });
         },
         repeated("!(", n) + "x" + repeated(" + 1)", n)},
        {"calls of three arguments",
         [&] {
             return chain(n, S("x"), [](cvar v) {
                 return cvar(cfunc("Add", cvar(int64_t(1)), std::move(v), cvar(int64_t(2))));
             });
         },
         repeated("Add(1 ", n) + "x" + repeated(" 2)", n)},
    };
    for (const DeepCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = kvon(c.build());
        EXPECT_EQ(text.size(), c.expected.size());
        EXPECT_EQ(text.substr(0, 24), c.expected.substr(0, 24));
        EXPECT_EQ(text.substr(text.size() - 24), c.expected.substr(c.expected.size() - 24));
        EXPECT_TRUE(text == c.expected);
    }
}

// The operator entry points take a deep node directly.
TEST(KVONWriterDepth, OperatorEntryPointsOnDeepNodes) {
    const cvar sum = chain(kDepth, S("a"), [](cvar v) { return binary("Add", std::move(v), S("b")); });
    std::ostringstream infix;
    kvonWriteInfix(infix, sum.asFunction(), " + ", 5, false);
    EXPECT_TRUE(infix.str() == "(a" + repeated(" + b", kDepth) + ")");

    const cvar negation = chain(kDepth, S("x"), [](cvar v) { return unary("Not", std::move(v)); });
    std::ostringstream prefix;
    kvonWritePrefix(prefix, negation.asFunction(), "!", 100);
    EXPECT_TRUE(prefix.str() == repeated("!", kDepth) + "x");
}

// A refused value at the bottom of a deep tree stops the write; the openings already written stay.
TEST(KVONWriterDepth, RefusedValueAtTheBottom) {
    const cvar tree =
        chain(kDepth, cvar(CBuffer(3)), [](cvar v) { return cvar(cvar::vector_t(std::move(v))); });
    std::ostringstream os;
    try {
        kvonWriter(os, tree, cstr(), 100, false);
        ADD_FAILURE() << "no error";
    } catch (const CError& e) {
        EXPECT_EQ(std::string(e.message()), "invalid type: <buffer:3>");
    }
    EXPECT_TRUE(os.str() == repeated("[", kDepth));
}

std::string kvonParseError(const std::string& text) {
    try {
        KVONParser().parse(cstr(text), false);
    } catch (const CParseError& e) {
        return e.message();
    }
    return "<no error>";
}

// The reader takes values down to its depth limit: a tree just within it reads back as the tree
// written; the text of a deeper one is refused with a positioned error.
TEST(KVONWriterDepth, DeepTextsReadBack) {
    const size_t within = (cMaxKVONDepth - 1) / 3;
    const cvar tree = mixedChain(within, cvar("bottom"));
    const cvar back = KVONParser().parse(cstr(kvon(tree)), false);
    EXPECT_TRUE(back == tree);
    EXPECT_EQ(kvon(back), kvon(tree));

    // Each level of the text is one line further down; the reader stops where its nesting ends.
    for (const size_t levels : {within + 1, kDepth / 3 + 1}) {
        SCOPED_TRACE(levels);
        const std::string message = kvonParseError(kvon(mixedChain(levels, cvar("bottom"))));
        EXPECT_EQ(message, std::to_string(within + 1) + ": parser nesting limit exceeded");
    }
}

} // namespace
} // namespace vx
