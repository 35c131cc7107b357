// The byte encoding of values: the reader's nesting guard, the pointer opt-in and the writer's instances.
#pragma once

#include <cstdint>

#include "vx/cLimits.h"
#include "vx/cvar/value.h"

namespace vx {

// One nesting level of a decoding. Values nest at most cMaxEncodingDepth levels; the counter is per thread,
// so decodings on different threads never share a count.
class cvar::CReadDepth_ {
public:
    static constexpr uint32_t limit = cMaxEncodingDepth;

    CReadDepth_();
    ~CReadDepth_() { --depth_; }
    CReadDepth_(const CReadDepth_&) = delete;
    CReadDepth_& operator=(const CReadDepth_&) = delete;

    static thread_local uint32_t depth_;
};

namespace detail {

// Pointer values carry addresses that mean something only in the process that wrote them, so the
// reader refuses them unless the reading thread holds this guard. Only code that decodes bytes it
// wrote itself, in the same process, takes it.
class CAcceptPointers {
public:
    CAcceptPointers() noexcept { ++active_; }
    ~CAcceptPointers() { --active_; }
    CAcceptPointers(const CAcceptPointers&) = delete;
    CAcceptPointers& operator=(const CAcceptPointers&) = delete;

    static bool active() noexcept { return active_ != 0; }

private:
    static thread_local uint32_t active_;
};

// The message of a refused pointer value, the same for the reader and for the writers below.
inline constexpr const char cPointerRefused[] = "pointer values cannot be deserialized";

// A bit of the writer's Flags for bytes that will be read back outside this process (table rows,
// archive files, packed values): a pointer value anywhere in the value fails the write with the
// reader's error, so that what is written can always be read back.
inline constexpr unsigned char cRefusePointers = 4;

inline constexpr uint64_t cInflateLimit = cMaxInflateSize;

// Most input bytes that a decoding promises at once to room reserved ahead of the elements that will
// fill it; containers grow past their reservation as their elements arrive.
inline constexpr uint64_t cMaxPledgedBytes = uint64_t(1) << 20;

// Most members of a decoded set or map that may share one bucket of its hash table.
inline constexpr uint64_t cMaxCollidingKeys = 64;

} // namespace detail

extern template void cvar::store_<0, unsigned long>(CBuffer&, unsigned long) const;
extern template void cvar::store_<0, unsigned char>(CBuffer&, unsigned char) const;
extern template void cvar::store_<1, unsigned long>(CBuffer&, unsigned long) const;
extern template void cvar::store_<1, unsigned char>(CBuffer&, unsigned char) const;
extern template void cvar::store_<detail::cRefusePointers, unsigned long>(CBuffer&, unsigned long) const;
extern template void cvar::store_<1 | detail::cRefusePointers, unsigned long>(CBuffer&, unsigned long) const;

} // namespace vx
