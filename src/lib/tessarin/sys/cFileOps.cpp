// Operations on single file-system entries: directories, removal, links and file copies.
#include "vx/cFileOps.h"

#include <filesystem>

#include "sys/cPathDetail.h"
#include "value/Translated.h"
#include "vx/CError.h"
#include "vx/CFileInfo.h"
#include "vx/cPath.h"

namespace fs = std::filesystem;

namespace vx {

bool cCreateDirs(const cstr& path) {
    return rk::translated([&] { return fs::create_directories(detail::toFsPath(path)); });
}

bool cRemove(const cstr& path) {
    return rk::translated([&] { return fs::remove(detail::withoutTrailingSeparators(path)); });
}

uint64_t cRemoveTree(const cstr& path) {
    return rk::translated([&] { return uint64_t(fs::remove_all(detail::withoutTrailingSeparators(path))); });
}

cstr cReadLink(const cstr& path) {
    return rk::translated([&] { return cstr(fs::read_symlink(detail::toFsPath(path)).string()); });
}

void cCreateSymlink(const cstr& target, const cstr& link) {
    rk::translated([&] { fs::create_symlink(detail::toFsPath(target), detail::toFsPath(link)); });
}

void cCopyFile(const cstr& from, const cstr& to, bool overwrite) {
    rk::translated([&] {
        if (cFileInfo(to, false).type == CFileInfo::Type::symlink)
            throw CError("copy destination is a symlink: " + to);
        const fs::copy_options options =
            overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
        if (!fs::copy_file(detail::toFsPath(from), detail::toFsPath(to), options))
            throw CError("failed to copy file: " + from + " to " + to);
    });
}

} // namespace vx
