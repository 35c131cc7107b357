// Reading parse results in tests: the text of a string value and the arguments of a node.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <vx/cvar.h>

namespace vx::test {

inline std::string textOf(const cvar& v) {
    EXPECT_TRUE(v.isString());
    return v.isString() ? std::string(*v.deref().s_) : std::string("<not a string>");
}

inline const cvar::vector_t& argsOf(const cvar& v) {
    return v.asFunction().args;
}

} // namespace vx::test
