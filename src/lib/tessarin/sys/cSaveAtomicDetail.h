// The atomic saves of the library's own files (internals of vx/cSaveAtomic.h).
#pragma once

#include <cstdint>

#include "vx/cSaveAtomic.h"
#include "vx/cstr.h"

namespace vx {

class cvar;

namespace detail {

// The shared body of both cSaveAtomic forms.
void saveBytesAtomic(const uint8_t* data, uint64_t size, const cstr& path);
// Saves the value's archive to `path` + ".pending", flushes it and renames it over `path`.
void saveVarAtomic(const cvar& value, const cstr& path);

} // namespace detail

} // namespace vx
