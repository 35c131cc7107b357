// The metadata of one file-system entry.
#pragma once

#include <cstdint>

#include "vx/cstr.h"

namespace vx {

struct CFileInfo {
    enum class Type : int32_t { missing = 0, file = 1, directory = 2, symlink = 3, other = 4 };

    Type type = Type::missing;
    int64_t size = 0;
    // Seconds since the epoch, with the nanoseconds as a fraction.
    double modified = 0;
    // Mode bits masked with 07777.
    int32_t permissions = 0;
};

// The entry at `path` (trailing separators ignored); a link describes itself unless `followLinks`.
// A missing entry, or a path through a non-directory, gives the all-zero `missing` record.
CFileInfo cFileInfo(const cstr& path, bool followLinks);
bool cIsSymlink(const cstr& path);

} // namespace vx
