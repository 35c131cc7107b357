// Path strings, and the checks and error form shared by every file service.
#pragma once

#include <filesystem>
#include <initializer_list>

#include "vx/cstr.h"

namespace vx {

// Joins the parts with "/": empty parts are skipped, an absolute part restarts the path, nothing is
// normalised.
cstr cJoinPath(std::initializer_list<cstr> parts);
cstr cJoinPath(const cstr& a, const cstr& b);
// Absolute, lexically normal form; a relative path is taken from `base` (the working directory when
// empty). Nothing is looked up on disk.
cstr cAbsolutePath(const cstr& path, const cstr& base);
cstr cNormalizePath(const cstr& path);
// `path` relative to `base` (the working directory when empty); empty when no relative form exists.
cstr cRelativePath(const cstr& path, const cstr& base);
// Absolute with every link resolved; the path must exist.
cstr cCanonicalPath(const cstr& path);
// The last component without its last extension; no checks.
cstr cPathStem(const cstr& path);
// The last component of a path: the text after the last "/", empty for "" and for a path ending in "/".
cstr cFileName(const cstr& path);

namespace detail {

// Throws CError "<subject> contains a NUL byte" when `text` holds a NUL byte.
void requireNoNul(const cstr& text, const char* subject);
// The platform path of `path`; refuses NUL bytes and the empty path.
std::filesystem::path toFsPath(const cstr& path);
// Throws CError "<operation>: <path> (<error text>)".
[[noreturn]] void throwSystemError(const char* operation, const cstr& path, int error);
// `path` without trailing separators; the root stays "/".
std::filesystem::path withoutTrailingSeparators(const cstr& path);

} // namespace detail

} // namespace vx
