// Payload boxes of values made on one thread and dropped on others, and threads that end holding
// free boxes: every value keeps its contents, and boxes freed anywhere are used again. Under
// AddressSanitizer a box read after its value dropped it is reported.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "vx/cvar.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_TEST_ASAN 1
#endif
#endif

using vx::cstr;
using vx::cvar;

namespace {

// A tree with a box of every pooled kind: strings, symbols, vectors, nodes, maps and sets.
cvar treeOf(int n) {
    cvar::map_t m;
    m.emplace(cstr("text"), cvar(cstr("value number " + std::to_string(n))));
    m.emplace(cstr("node"), cvar(cvar::cfunc("Call", cvar(cvar::csym("f")), n)));
    cvar::set_t s;
    s.insert(cvar(n));
    m.emplace(cstr("set"), cvar(std::move(s)));
    return cvar(cvar::vector_t{cvar(std::move(m)), cvar(n)});
}

bool holdsTree(const cvar& v, int n) {
    return v == treeOf(n) && v[0].at(cstr("text")).asText() == "value number " + std::to_string(n);
}

TEST(BoxStorage, ValuesCrossThreadsIntact) {
    constexpr int kPerThread = 3000; // more than a thread keeps of one size, so batches move
    constexpr int kThreads = 4;
    std::vector<std::vector<cvar>> made(kThreads);
    std::vector<std::thread> makers;
    for (int t = 0; t < kThreads; ++t)
        makers.emplace_back([&made, t] {
            for (int i = 0; i < kPerThread; ++i)
                made[t].push_back(treeOf(t * kPerThread + i));
        });
    for (std::thread& m : makers)
        m.join();

    // Each thread checks and drops another's values, then makes new ones from what it freed.
    std::vector<int> intact(kThreads, 0);
    std::vector<std::thread> droppers;
    for (int t = 0; t < kThreads; ++t)
        droppers.emplace_back([&made, &intact, t] {
            const int from = (t + 1) % kThreads;
            for (int i = 0; i < kPerThread; ++i)
                intact[t] += holdsTree(made[from][i], from * kPerThread + i);
            made[from].clear();
            std::vector<cvar> again;
            for (int i = 0; i < kPerThread; ++i)
                again.push_back(treeOf(i));
            for (int i = 0; i < kPerThread; ++i)
                intact[t] += holdsTree(again[i], i);
        });
    for (std::thread& d : droppers)
        d.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(intact[t], 2 * kPerThread) << "thread " << t;
}

TEST(BoxStorage, BoxesOutliveTheThreadThatMadeThem) {
    std::vector<cvar> kept;
    std::thread([&kept] {
        std::vector<cvar> dropped;
        for (int i = 0; i < 1000; ++i) {
            kept.push_back(treeOf(i));
            dropped.push_back(treeOf(-i));
        }
    }).join();
    // The ended thread's free boxes went back to the shared store; new values reuse them.
    std::vector<cvar> later;
    for (int i = 0; i < 1000; ++i)
        later.push_back(treeOf(i));
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(holdsTree(kept[i], i)) << i;
        ASSERT_TRUE(holdsTree(later[i], i)) << i;
    }
}

TEST(BoxStorage, DroppedBoxIsUsedAgain) {
    const void* first = nullptr;
    {
        const cvar text(cstr("a string long enough to need its own buffer"));
        first = &static_cast<const cstr&>(text);
    }
    const cvar again(cstr("another string long enough to need its own buffer"));
    EXPECT_EQ(&static_cast<const cstr&>(again), first);
    EXPECT_EQ(again.asText(), "another string long enough to need its own buffer");
}

#ifdef VX_TEST_ASAN
// Reads the first word of a box once its value is gone; nothing is allocated in between, so the
// block is still free.
void readAfterDrop(const std::function<cvar()>& make, const std::function<const void*(const cvar&)>& boxOf) {
    const volatile char* box = nullptr;
    {
        const cvar v = make();
        box = static_cast<const volatile char*>(boxOf(v));
    }
    (void)box[0];
}

TEST(BoxStorageDeathTest, ReadingADroppedBoxIsReported) {
    const struct {
        const char* kind;
        std::function<cvar()> make;
        std::function<const void*(const cvar&)> boxOf;
    } cases[] = {
        {"string", [] { return cvar(cstr("dropped text long enough to need its own buffer")); },
         [](const cvar& v) { return static_cast<const void*>(&static_cast<const cstr&>(v)); }},
        {"vector",
         [] {
             return cvar(cvar::vector_t{cvar(1), cvar(2)});
         },
         [](const cvar& v) { return static_cast<const void*>(&v.asVector()); }},
        {"node", [] { return cvar(cvar::cfunc("f", cvar(1))); },
         [](const cvar& v) { return static_cast<const void*>(&v.asFunction()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_DEATH(readAfterDrop(c.make, c.boxOf), "use-after-poison");
    }
}
#endif

} // namespace
