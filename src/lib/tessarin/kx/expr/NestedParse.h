// Texts of the source read again on their own by a nested parser: their line table and the mapping
// of the nested tree back onto the outer source.
#pragma once

#include <cstdint>

#include <vx/cvar.h>

namespace vx::detail {

// The outer line of every line of `text`: `firstLine`, then one more per newline.
inline CVector<uint32_t> nestedLines(const cstr& text, uint64_t firstLine) {
    CVector<uint32_t> lines;
    lines.push_back(uint32_t(firstLine));
    for (char c : text)
        if (c == '\n') lines.push_back(lines.back() + 1);
    return lines;
}

} // namespace vx::detail
