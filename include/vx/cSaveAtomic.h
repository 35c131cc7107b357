// Replacing a file so that no reader, and no crash, ever leaves it half-written.
#pragma once

#include "vx/CBuffer.h"
#include "vx/cstr.h"

namespace vx {

// Writes a hidden temporary file beside `path`, flushes it and renames it over `path`.
void cSaveAtomic(const cstr& text, const cstr& path);
// The same with every byte of an owning buffer, whatever its cursor.
void cSaveAtomic(const CBuffer& buffer, const cstr& path);

} // namespace vx
