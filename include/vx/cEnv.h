// Environment variables, the home directory and the per-user directories.
#pragma once

#include <filesystem>

#include "vx/cstr.h"

namespace vx {

bool cHasEnv(const cstr& name);
// The value of `name`, or `fallback` when it is not set.
cstr cEnv(const cstr& name, const cstr& fallback);
void cUnsetEnv(const cstr& name);
// Replaces "$NAME", "${NAME}" and "$(NAME)"; "\$" is a literal "$". An unset variable throws when
// `strict`, else stays as written.
cstr cExpandEnvs(const cstr& text, bool strict);
cstr cUserHome();
// Strict expansion, then a leading "~" or "~/" becomes the home directory.
cstr cExpandPath(const cstr& path);
// Per-user directories ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME or their defaults under the
// home directory), followed by `application` when it is not empty. Nothing is created.
cstr cConfigDir(const cstr& application);
cstr cDataDir(const cstr& application);
cstr cCacheDir(const cstr& application);
// The canonical temporary directory.
cstr cTempDir();
std::filesystem::space_info cDiskSpace(const cstr& path);

} // namespace vx
