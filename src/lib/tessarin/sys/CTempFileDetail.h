// Temporary names (internals of vx/CTempFile.h).
#pragma once

#include "vx/CTempFile.h"
#include "vx/cstr.h"

namespace vx::detail {

// `directory` (canonical) joined with `prefix` and "XXXXXX".
cstr tempPathTemplate(const cstr& directory, const cstr& prefix);
// Creates the file of `pattern` in place, close-on-exec, and returns its descriptor.
int openTempFile(cstr& pattern);

} // namespace vx::detail
