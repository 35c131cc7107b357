// Directory walks, tree copies and file search by name pattern.
#pragma once

#include <functional>

#include "vx/CFileInfo.h"
#include "vx/cstr.h"
#include "vx/cvar/containers.h"

namespace vx {

struct CWalkOptions {
    // Descend into subdirectories.
    bool recursive = true;
    // Visit entries whose name begins with ".".
    bool includeHidden = false;
    // Treat links to directories as directories, listing each directory once.
    bool followSymlinks = false;
};

// Calls `visitor` for every entry below `root` (not the root itself) until it returns false. Each
// directory is listed completely before any of its subdirectories.
void cWalkDir(const cstr& root, const std::function<bool(const cstr&, const CFileInfo&)>& visitor,
              const CWalkOptions& options);
// Copies the files, directories and links below `source` into `destination`.
void cCopyTree(const cstr& source, const cstr& destination, bool overwrite);
// The regular files whose name matches the shell pattern, in byte order.
CVector<cstr> cFindFiles(const cstr& root, const cstr& pattern, const CWalkOptions& options);

} // namespace vx
