// The composite key of a multi-value column index: a 128-bit group key and a value, packed.
#pragma once

#include "vx/cvar/murmur.h"

namespace vx {

#pragma pack(push, 1)
template <class T> struct CMultiIndexValue_ {
    cuint128 group; // little-endian: the low 64 bits first
    T value;
};
#pragma pack(pop)

} // namespace vx
