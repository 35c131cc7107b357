// A parser's source file read whole through the file layer, each failed step refused with the
// parsers' message for it.
#pragma once

#include <cstdint>
#include <vector>

#include "vx/cstr.h"

namespace vx::detail {

// Refuses a path holding a null byte, a file that cannot be opened, read or sized, a directory,
// and a file larger than the source limit (a parse error on line 1 with the parser's message).
std::vector<uint8_t> readSourceFile(const cstr& path, const cstr& tooLargeMessage);

} // namespace vx::detail
