#include <gtest/gtest.h>

#include "vx/cvar.h"

using vx::cvar;

TEST(Value, DefaultIsNull) {
    cvar v;
    EXPECT_EQ(v.h_, uint64_t(cvar::Null));
}
