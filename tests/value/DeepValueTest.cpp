// Releasing, copying, comparing and hashing values nested far deeper than native recursion can go.
#include <gtest/gtest.h>

#include "vx/cLimits.h"
#include "vx/cvar.h"

using vx::cvar;

namespace {

constexpr int kValueDepth = 300000;

// Records its release in a shared log; ids tell the order.
class LoggedObject : public cvar::CObject {
public:
    LoggedObject(std::vector<int>* log, int id) : log_(log), id_(id) {}
    cvar call(const cvar::cfunc& method) override { return callUnknown(method); }
    bool has(const cvar::cfunc&) override { return false; }
    bool releaseLast() override {
        log_->push_back(id_);
        return true;
    }

private:
    std::vector<int>* log_;
    int id_;
};

// Each kind of container wrapped around the value so far.
cvar wrap(int kind, cvar&& inner) {
    switch (kind) {
    case 0: return cvar(cvar::cfunc("And", std::move(inner), cvar::csym("a")));
    case 1: return cvar(cvar::vector_t(cvar("x"), std::move(inner)));
    case 2: {
        cvar::map_t m;
        m.emplace("k", std::move(inner));
        return cvar(std::move(m));
    }
    default: {
        cvar::set_t s;
        s.insert(std::move(inner));
        return cvar(std::move(s));
    }
    }
}

TEST(DeepRelease, ChainsOfEveryContainerKind) {
    // Nodes, vectors, maps, sets alone, then all four in turn.
    for (int kind : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(kind);
        cvar v = int64_t(1);
        // sets hash their members: a deep set chain would hash it at every level, so it is kept short
        const int depth = kind == 3 ? 4 * int(vx::cMaxReleaseDepth) : kValueDepth;
        for (int i = 0; i < depth; ++i)
            v = wrap(kind < 0 ? i % 3 : kind, std::move(v));
        v = cvar(); // released here, every box given back (the leak checker would tell)
        EXPECT_TRUE(v.isNull());
    }
}

// Trees that fork below the recursion depth: every branch is released, through both paths.
TEST(DeepRelease, BranchingTreesBelowTheRecursionDepth) {
    cvar v = cvar::csym("leaf");
    for (int i = 0; i < 3 * int(vx::cMaxReleaseDepth); ++i) {
        cvar side = cvar(cvar::cfunc("Side", cvar::vector_t(cvar("s"), cvar::vector_t(cvar(int64_t(i))))));
        v = cvar(cvar::cfunc("Fork", std::move(side), std::move(v)));
    }
    v = cvar();
    EXPECT_TRUE(v.isNull());
}

// Elements go from the last to the first, nested ones in their place among them, as long as the
// recursion depth is not reached.
TEST(DeepRelease, ShallowValuesReleaseTheirElementsLastFirst) {
    std::vector<int> log;
    {
        cvar inner(cvar::vector_t(cvar(new LoggedObject(&log, 1)), cvar(new LoggedObject(&log, 2))));
        cvar node(cvar::cfunc("N", cvar(new LoggedObject(&log, 0)), std::move(inner),
                              cvar(new LoggedObject(&log, 3))));
        cvar outer(cvar::vector_t(cvar(new LoggedObject(&log, 4)), std::move(node)));
    }
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1, 0, 4}));
}

// A node held outside a value and a vector of values release their deep elements alike.
TEST(DeepRelease, NodesAndVectorsOutsideValues) {
    cvar chains[2];
    for (cvar& chain : chains) {
        chain = cvar::csym("a");
        for (int i = 0; i < kValueDepth; ++i)
            chain = cvar(cvar::cfunc("Not", std::move(chain)));
    }
    {
        cvar::cfunc node("Wrap", std::move(chains[0]));
        cvar::vector_t elements;
        elements.push_back(std::move(chains[1]));
    }
    EXPECT_TRUE(chains[0].isNull() && chains[1].isNull());
}

// A chain of vectors and nodes in turn over `bottom`, each with a flat neighbour; a node on top.
cvar mixedValueChain(int depth, cvar bottom) {
    cvar v = std::move(bottom);
    for (int i = 0; i < depth; ++i)
        v = i % 2 ? cvar(cvar::cfunc("And", std::move(v), cvar::csym("a")))
                  : cvar(cvar::vector_t(cvar(int64_t(i)), std::move(v)));
    return v;
}

TEST(DeepValue, CopiesCompareAndHashAlike) {
    const cvar tree = mixedValueChain(kValueDepth, cvar("bottom"));
    const cvar copy(tree);
    EXPECT_TRUE(copy == tree);
    EXPECT_FALSE(copy != tree);
    EXPECT_EQ(cvar::hash(copy, 7), cvar::hash(tree, 7));
    EXPECT_EQ(cvar::hash128(copy, 7), cvar::hash128(tree, 7));
    EXPECT_TRUE(copy.asFunction() == tree.asFunction());

    const cvar other = mixedValueChain(kValueDepth, cvar("other"));
    EXPECT_FALSE(other == tree);
    EXPECT_TRUE(other != tree);
    EXPECT_NE(cvar::hash(other, 7), cvar::hash(tree, 7));
    EXPECT_FALSE(other.asFunction() == tree.asFunction());
}

// A copy keeps every header (lines and file ids) and a node's hash as it stands, even one not
// recomputed after a push.
TEST(DeepValue, CopiesKeepHeadersAndNodeHashes) {
    cvar::cfunc pushed("Push", cvar::csym("x"));
    pushed.push(cvar::csym("y"));
    cvar inner(std::move(pushed));
    inner.line_ = 12;
    inner.fileId_ = 3;
    const cvar tree(cvar::vector_t(cvar(cvar::vector_t(std::move(inner)))));
    const cvar copy(tree);
    const cvar& node = copy.asVector()[0].asVector()[0];
    EXPECT_EQ(node.line_, 12u);
    EXPECT_EQ(node.fileId_, 3u);
    EXPECT_TRUE(node.asFunction().hash == tree.asVector()[0].asVector()[0].asFunction().hash);
    EXPECT_TRUE(node.isFunc("Push", 1));
    EXPECT_TRUE(copy == tree);
}

} // namespace
