// File search: the regular files below a root whose name matches a shell pattern.
#include "vx/cWalkDir.h"

#include <fnmatch.h>

#include <algorithm>

#include "sys/cPathDetail.h"
#include "vx/cPath.h"

namespace vx {

CVector<cstr> cFindFiles(const cstr& root, const cstr& pattern, const CWalkOptions& options) {
    detail::requireNoNul(pattern, "glob pattern");
    CVector<cstr> found;
    cWalkDir(
        root,
        [&](const cstr& path, const CFileInfo& info) {
            CFileInfo::Type type = info.type;
            if (type == CFileInfo::Type::symlink) {
                if (!options.followSymlinks) return true;
                type = cFileInfo(path, true).type;
            }
            if (type != CFileInfo::Type::file) return true;
            const cstr name = cFileName(path);
            if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) found.push_back(path);
            return true;
        },
        options);
    // std::string compares bytes as unsigned, a proper prefix first.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace vx
