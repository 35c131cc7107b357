// Writing an encoded picture to a file below the current working directory.
#pragma once

#include <cstdint>

#include "vx/cstr.h"

namespace vx::rk {

// Writes `count` bytes to the relative `path`, resolved from the working directory at the call
// without following links in any component, and replaces the file atomically, so a failed write
// leaves the old file whole. Failures are CError: "output path contains a NUL byte", "invalid output
// buffer: ", "output path is outside the working directory: ", "failed to open output file: " and
// "failed to write output file: ", each followed by the path where it names one.
void writeFile(const unsigned char* data, int64_t count, const cstr& path);

} // namespace vx::rk
