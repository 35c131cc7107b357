// Reading parse results in tests: the text of a string value, the arguments of a node and the tokens
// of a parse.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <vx/KXParser.h>
#include <vx/cvar.h>

namespace vx::test {

inline std::string textOf(const cvar& v) {
    EXPECT_TRUE(v.isString());
    return v.isString() ? std::string(*v.deref().s_) : std::string("<not a string>");
}

inline const cvar::vector_t& argsOf(const cvar& v) {
    return v.asFunction().args;
}

// The tokens of a parse as text: kind@start+length, separated by blanks.
inline std::string tokensOf(const CVector<KXParser::Token>& tokens) {
    std::string out;
    for (const KXParser::Token& t : tokens)
        out += (out.empty() ? "" : " ") + std::to_string(t.kind()) + "@" + std::to_string(t.start()) + "+" +
               std::to_string(t.length);
    return out;
}

} // namespace vx::test
