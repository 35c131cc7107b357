// Checks of the environment services (internals of vx/cEnv.h).
#pragma once

#include "vx/cEnv.h"
#include "vx/cstr.h"

namespace vx::detail {

void checkEnvName(const cstr& name);
// `base` joined with `application`, which must be empty or one path component.
cstr applicationDir(const cstr& base, const cstr& application);

} // namespace vx::detail
