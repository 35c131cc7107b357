// Token contexts: the stretches of a text that are plain C++, one context per text on a per-thread
// chain, innermost first.
#pragma once

#include <cstdint>

#include <vx/cvar.h>

namespace vx::detail {

struct CppTokenContext {
    struct Range {
        uint64_t from;
        uint64_t to;
    };

    const char* text;
    // Sorted by from; each range is [from, to).
    CVector<Range> ranges;
    CppTokenContext* enclosing;

    // A context of `text` holding `ranges`; it becomes the innermost until it is destroyed.
    CppTokenContext(const char* text, CVector<Range> ranges);
    // The context of a nested parse over `text`, a copy of the bytes of `parentText` from `start` on
    // placed at offset `base`: the parent's ranges that overlap it, clipped and shifted.
    CppTokenContext(const cstr& text, const char* parentText, uint64_t start, uint64_t base);
    CppTokenContext(const CppTokenContext&) = delete;
    CppTokenContext& operator=(const CppTokenContext&) = delete;
    // Makes the enclosing context the innermost again.
    ~CppTokenContext();

    // The first context of this thread's chain that belongs to `text`, or null.
    static const CppTokenContext* find(const char* text) noexcept;
    // Whether the offset lies in one of the ranges.
    bool inside(uint64_t offset) const noexcept;

    static thread_local CppTokenContext* current_;
};

} // namespace vx::detail
