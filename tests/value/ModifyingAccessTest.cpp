// The accessors that change a value in place: asVector and asFunction for modification, and push.
#include <gtest/gtest.h>

#include "support/ErrorOf.h"
#include "support/ValueBuilders.h"
#include "vx/cvar.h"

namespace vx {
namespace {

TEST(ModifyingAccessTest, AsVectorChangesTheVectorItFinds) {
    cvar vector = cvar({1});
    cvar node = cvar(cvar::cfunc("f", 1));
    // For a tagged map asVector goes on to the value under "#", so the element is appended to that
    // vector and the map gets no new entry.
    cvar tagged = test::mapOf({{"#", cvar({1})}});
    cvar target = cvar({1});
    cvar reference = cvar::reference(target);
    for (cvar* holder : {&vector, &node, &tagged, &reference})
        holder->asVector().push_back(cvar(2));
    EXPECT_EQ(vector, cvar({1, 2}));
    // A function node gives out its arguments as the vector: one at the start, two after the
    // append.
    EXPECT_EQ(node.size(), 2u);
    EXPECT_EQ(tagged.at(cstr("#")), cvar({1, 2}));
    EXPECT_EQ(target, cvar({1, 2}));
    // A set is refused as well, although it too holds elements.
    for (cvar other : {cvar(1), cvar("s"), test::setOf({1})})
        EXPECT_EQ(errorOf([&] { other.asVector(); }), "var holds a non-vector") << other.toString();
}

TEST(ModifyingAccessTest, AsFunctionChangesTheNodeItFinds) {
    cvar node = cvar(cvar::cfunc("f", 1));
    node.asFunction().name = "g";
    EXPECT_EQ(node.asFunction().name, "g");
    cvar tagged = test::mapOf({{"#", cvar(cvar::cfunc("h"))}});
    // The node under the tag starts without arguments, so one push on it gives size 1.
    tagged.asFunction().push(cvar(1));
    EXPECT_EQ(tagged.at(cstr("#")).size(), 1u);
    cvar vector = cvar({1});
    EXPECT_EQ(errorOf([&] { vector.asFunction(); }), "var holds a non-function");
}

TEST(ModifyingAccessTest, PushAppendsACopyByKind) {
    cvar element = cvar({7});
    cvar vector = cvar({1});
    vector.push(element);
    EXPECT_EQ(vector, cvar({1, cvar({7})}));

    cvar node = cvar(cvar::cfunc("f", 1));
    const cuint128 hash = node.asFunction().hash;
    node.push(element);
    EXPECT_EQ(node.size(), 2u);
    EXPECT_EQ(node.asFunction().hash, hash); // left for the caller to compute again

    cvar set = test::setOf({1});
    // The duplicate 1 is dropped. push returns the value it was called on, so the chained call
    // adds 2 to the same set.
    set.push(cvar(1)).push(cvar(2));
    EXPECT_EQ(set, test::setOf({1, 2}));

    cvar null;
    // Null becomes a vector with the pushed vector as its single element, {{7}} and not {7}.
    null.push(element);
    EXPECT_EQ(null, cvar({cvar({7})}));

    cvar target = cvar({1});
    cvar reference = cvar::reference(target);
    reference.push(cvar(2));
    EXPECT_EQ(target, cvar({1, 2}));

    // Pushing a vector's own element copies it first.
    vector.push(vector[0]);
    // The vector held {1, {7}}, so a copy of the 1 lands at index 2. Without copying first, growth
    // could move the element while it is still being read.
    EXPECT_EQ(vector.size(), 3u);
    EXPECT_EQ(vector[2], cvar(1));

    cvar number = 5;
    EXPECT_EQ(errorOf([&] { number.push(element); }), "var contains a non-vector");
    EXPECT_EQ(element, cvar({7}));
}

} // namespace
} // namespace vx
