// Path strings.
#pragma once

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

} // namespace vx
