// Small text helpers shared by the command loop and the dispatcher.
#pragma once

#include "vx/cstr.h"

namespace skein {

// The text without leading and trailing spaces, tabs, CRs and LFs.
inline vx::cstr trim(const vx::cstr& text) {
    const auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && trimmed(text[begin]))
        ++begin;
    while (end > begin && trimmed(text[end - 1]))
        --end;
    return vx::cstr(text.substr(begin, end - begin));
}

} // namespace skein
