// Operations on single file-system entries: directories, removal, links and file copies.
#pragma once

#include <cstdint>

#include "vx/cstr.h"

namespace vx {

// Creates the directory and its missing parents; false when it already existed.
bool cCreateDirs(const cstr& path);
// Removes a file, a link (not its target) or an empty directory; false when nothing was there.
bool cRemove(const cstr& path);
// Removes the entry and everything below it; the number of entries removed.
uint64_t cRemoveTree(const cstr& path);
// The text stored in a symbolic link.
cstr cReadLink(const cstr& path);
// A symbolic link at `link` storing `target` verbatim.
void cCreateSymlink(const cstr& target, const cstr& link);
// Copies one regular file; a symbolic link at `to` is always refused.
void cCopyFile(const cstr& from, const cstr& to, bool overwrite);

} // namespace vx
