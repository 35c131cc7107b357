// Releasing values nested far deeper than the stack allows native recursion to go.
#include <gtest/gtest.h>

#include "vx/cLimits.h"
#include "vx/cvar.h"

using vx::cvar;

namespace {

constexpr int kDepth = 300000;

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
        const int depth = kind == 3 ? 4 * int(vx::cMaxReleaseDepth) : kDepth;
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
        for (int i = 0; i < kDepth; ++i)
            chain = cvar(cvar::cfunc("Not", std::move(chain)));
    }
    {
        cvar::cfunc node("Wrap", std::move(chains[0]));
        cvar::vector_t elements;
        elements.push_back(std::move(chains[1]));
    }
    EXPECT_TRUE(chains[0].isNull() && chains[1].isNull());
}

} // namespace
