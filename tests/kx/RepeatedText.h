// `piece` written `times` times over: the long and deep inputs of the parser tests.
#pragma once

#include <cstddef>
#include <string>

namespace vx {

inline std::string repeat(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// `int ((...(x)...));` with `n` declarator groups.
inline std::string declaratorGroups(size_t n) {
    return "int " + repeat("(", n) + "x" + repeat(")", n) + ";";
}

} // namespace vx
