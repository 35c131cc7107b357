// The checks and the error form shared by every file service (internals of vx/cPath.h).
#pragma once

#include <filesystem>

#include "platform/File.h"
#include "vx/cPath.h"
#include "vx/cstr.h"

namespace vx::detail {

// Throws CError "<subject> contains a NUL byte" when `text` holds a NUL byte.
void requireNoNul(const cstr& text, const char* subject);
// The platform path of `path`; refuses NUL bytes and the empty path.
std::filesystem::path toFsPath(const cstr& path);
// The text "<operation>: <path> (<error text>)" of a failed system call.
cstr systemErrorText(const char* operation, const cstr& path, int error);
// Throws CError with that text.
[[noreturn]] void throwSystemError(const char* operation, const cstr& path, int error);
// The same for a failure of the file layer, with the path and the error number it names.
[[noreturn]] void throwSystemError(const char* operation, const rk::FileError& error);
// The file services' operation for the step of the file layer that failed; `open` names the opening.
const char* operationOf(const rk::FileError& error, const char* open);
// `path` without trailing separators; the root stays "/".
std::filesystem::path withoutTrailingSeparators(const cstr& path);

} // namespace vx::detail
