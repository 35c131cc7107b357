// The metadata of one file-system entry.
#include "vx/CFileInfo.h"

#include <sys/stat.h>

#include <cerrno>

#include "sys/cPathDetail.h"
#include "vx/cPath.h"

namespace vx {

namespace {

CFileInfo::Type typeOf(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return CFileInfo::Type::file;
    case S_IFDIR: return CFileInfo::Type::directory;
    case S_IFLNK: return CFileInfo::Type::symlink;
    default: return CFileInfo::Type::other;
    }
}

} // namespace

// A path that does not exist, or that runs through something that is not a directory, gives a
// default CFileInfo; other failures throw.
CFileInfo cFileInfo(const cstr& path, bool followLinks) {
    // With a trailing slash, lstat would follow a symbolic link even when followLinks is false.
    const std::string prepared = detail::withoutTrailingSeparators(path).string();
    struct stat st {};
    const int rc = followLinks ? ::stat(prepared.c_str(), &st) : ::lstat(prepared.c_str(), &st);
    if (rc != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return CFileInfo{};
        detail::throwSystemError("read file metadata", path, errno);
    }
    CFileInfo info;
    info.type = typeOf(st.st_mode);
    info.size = int64_t(st.st_size);
    info.modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
    // Keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission bits.
    info.permissions = int32_t(st.st_mode & 07777);
    return info;
}

bool cIsSymlink(const cstr& path) {
    return cFileInfo(path, false).type == CFileInfo::Type::symlink;
}

} // namespace vx
