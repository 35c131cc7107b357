// Writing an encoded picture to a file below the current working directory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/File.h"
#include "vx/cstr.h"

namespace vx::rk {

// The directory that is to hold the file of the relative `path`, opened from the working directory
// without following links in any component, and the file's name in it. Fails as writeFile does for
// paths that name no file below the working directory.
struct OutputPlace {
    Descriptor directory;
    std::string name;
};
OutputPlace openOutputPlace(const cstr& path);

// Writes `count` bytes to the relative `path`, resolved from the working directory at the call
// without following links in any component, and replaces the file atomically, so a failed write
// leaves the old file whole. Failures are CError: "output path contains a NUL byte", "invalid output
// buffer: ", "output path is outside the working directory: ", "failed to open output file: " and
// "failed to write output file: ", each followed by the path where it names one.
void writeFile(const unsigned char* data, int64_t count, const cstr& path);

} // namespace vx::rk
