// Creation of one new directory.
#pragma once

#include "vx/cstr.h"

namespace vx {

// Creates the last component of `path` (its parent must exist) and returns true. A directory that is
// already there raises CError "failed to create directory: " and the path; any other failure raises the
// file-system library's own error.
bool cCreateDir(const cstr& path);

} // namespace vx
