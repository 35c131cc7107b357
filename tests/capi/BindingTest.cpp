// Value binding: the check on values that cross the C interface, and bound copies that own all
// their bytes and keep every tag.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "CApiSupport.h"
#include "support/ErrorOf.h"
#include "support/ValueBuilders.h"

namespace vx {
namespace {

using test::bind;
using test::outcome;
using test::unbind;
using test::Var;

cvar nested(int levels) {
    cvar v = 0;
    for (int i = 1; i < levels; ++i)
        v = cvar({v});
    return v;
}

TEST(BindingTest, NestingStopsBelow256Levels) {
    EXPECT_EQ(unbind(bind(nested(257))), nested(257)); // depths 0 to 256
    EXPECT_EQ(errorOf([] { bind(nested(258)); }), "binding value nesting exceeds 256");
}

TEST(BindingTest, PointersObjectsAndReferencesAreRefusedAtAnyDepth) {
    cvar target = 1;
    const char* refusal = "pointer, object and reference values need an explicit binding";
    EXPECT_EQ(errorOf([&] { bind(test::mapOf({{"k", cvar::reference(target)}})); }), refusal);
    EXPECT_EQ(errorOf([&] { bind(cvar({1, cvar({cvar::pointer(&target)})})); }), refusal);
    EXPECT_EQ(errorOf([&] { bind(cvar(cvar::cfunc("f", cvar::reference(target)))); }), refusal);
    EXPECT_EQ(errorOf([] { bind(cvar::pointer(nullptr)); }), refusal);
    // A key only names things: keys are text.
    EXPECT_EQ(unbind(bind(test::mapOf({{"&pointer", 1}}))), test::mapOf({{"&pointer", 1}}));
}

TEST(BindingTest, BuffersAreCopiedToOwnTheirBytes) {
    CBuffer larger;
    larger.write("0123456789", 10);
    CBuffer view(larger, 4);
    ASSERT_TRUE(view.isView());
    Var bound = bind(cvar(view));
    std::memcpy(larger.data() + 4, "XXXX", 4);
    const cvar copy = unbind(bound);
    ASSERT_TRUE(copy.isBuffer());
    EXPECT_FALSE(copy.asBuffer().isView());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.asBuffer().data()), copy.asBuffer().size()),
              "456789");

    CBuffer packedBytes;
    packedBytes.write("pk", 2);
    const cvar packed = unbind(bind(cvar({cvar::packed(std::move(packedBytes))})));
    ASSERT_TRUE(packed[0].isPacked());
    EXPECT_EQ(packed[0].asBuffer().size(), 2u);
}

TEST(BindingTest, CopiesKeepTagsAndNodeHashes) {
    cvar line = cvar("at");
    line.fileId_ = 3;
    line.line_ = 42;
    cvar node = cvar(cvar::cfunc("call", cvar::vector_t(20, line)));
    node.line_ = 7;
    const cvar copy = unbind(bind(test::mapOf({{"n", node}})));
    const cvar& bound = copy.at(cstr("n"));
    EXPECT_EQ(bound.h_, node.h_);
    EXPECT_EQ(bound.asFunction().hash, cvar::cfunc("call", cvar::vector_t(20, cvar(0))).hash);
    EXPECT_EQ(bound[19].h_, line.h_);
}

TEST(BindingTest, UnbindSeesOneWholeValueWhileAnotherThreadAssigns) {
    const cvar before = cvar({1, 2, 3}), after = test::mapOf({{"a", cvar({"x", "y"})}});
    Var handle = bind(before);
    Var replacements[2] = {bind(before), bind(after)};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            EXPECT_EQ(outcome(cVarAssign(handle.get(), replacements[i % 2].get())), "ok");
        done = true;
    });
    while (!done) {
        const cvar seen = unbind(handle);
        EXPECT_TRUE(seen == before || seen == after) << seen.toString();
    }
    writer.join();
    EXPECT_EQ(errorOf([] { cUnbindValue(nullptr); }), "null value handle");
}

} // namespace
} // namespace vx
