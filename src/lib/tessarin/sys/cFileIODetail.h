// The shared body of the whole-file writers (internals of vx/cFileIO.h).
#pragma once

#include "vx/cFileIO.h"
#include "vx/cstr.h"

namespace vx::detail {

// Opens `path` for writing with `extraFlag` (O_TRUNC or O_APPEND) and writes `text`.
void writeWholeFile(const cstr& text, const cstr& path, int extraFlag);

} // namespace vx::detail
