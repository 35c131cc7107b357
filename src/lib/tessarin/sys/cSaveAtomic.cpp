// Replacing a file so that no reader, and no crash, ever leaves it half-written: the new bytes go to a
// file beside the target, reach the disk, and one rename puts them in place; the directory is flushed
// afterwards so that the rename itself survives a crash.
#include "vx/cSaveAtomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "sys/Descriptor.h"
#include "sys/SaveStage.h"
#include "value/Translated.h"
#include "vx/CError.h"
#include "vx/CFileInfo.h"
#include "vx/CTempFile.h"
#include "vx/cPath.h"
#include "vx/cvar.h"

namespace fs = std::filesystem;

namespace vx {

namespace rk {
void (*saveStageHook)(SaveStage stage) = nullptr;
}

namespace {

// Makes a finished rename in `dir` durable. EINVAL: the file system has no directory flush to offer.
void syncDirectory(const cstr& dir) {
    rk::Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) detail::throwSystemError("sync directory", dir, errno);
    if (::fsync(fd.get()) != 0 && errno != EINVAL) detail::throwSystemError("sync directory", dir, errno);
    fd.close(dir);
}

// Flushes a file that another writer made, never through a link.
void syncFile(const cstr& path) {
    rk::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) detail::throwSystemError("sync replacement", path, errno);
    fd.close(path);
}

// A link at the pending name is dropped, so the archive writer cannot write through it.
void dropLink(const cstr& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) != 0)
        detail::throwSystemError("replace file", path, errno);
}

cstr parentOf(const fs::path& absolute) {
    return cstr(absolute.parent_path().string());
}

} // namespace

namespace detail {

void saveBytesAtomic(const uint8_t* data, uint64_t size, const cstr& path) {
    const fs::path absolute = rk::translated([&] { return fs::absolute(toFsPath(path)); });
    const cstr target(absolute.string());
    const CFileInfo info = cFileInfo(target, false);
    const cstr dir = parentOf(absolute);
    cstr tmp = tempPathTemplate(dir, ".tessarin-");
    rk::Descriptor fd(openTempFile(tmp));
    try {
        for (uint64_t done = 0; done < size;) {
            const uint64_t part = std::min(size - done, rk::kMaxWriteCall);
            rk::writeAll(fd.get(), data + done, part, tmp);
            done += part;
            rk::reachStage(rk::SaveStage::wrote);
        }
        if (info.type == CFileInfo::Type::file && ::fchmod(fd.get(), mode_t(info.permissions & 0777)) != 0)
            throwSystemError("set replacement permissions", tmp, errno);
        if (::fsync(fd.get()) != 0) throwSystemError("sync replacement", tmp, errno);
        fd.close(tmp);
        rk::reachStage(rk::SaveStage::synced);
        if (::rename(tmp.c_str(), target.c_str()) != 0) throwSystemError("replace file", target, errno);
    } catch (...) {
        ::unlink(tmp.c_str());
        translateCurrentException();
    }
    rk::reachStage(rk::SaveStage::renamed);
    syncDirectory(dir);
}

void saveVarAtomic(const cvar& value, const cstr& path) {
    const fs::path target = toFsPath(path);
    const cstr pending = path + ".pending";
    const fs::path pendingPath = toFsPath(pending);
    const cstr dir = rk::translated([&] { return parentOf(fs::absolute(target)); });
    try {
        dropLink(pending);
        value.save(pending, -1);
        rk::reachStage(rk::SaveStage::wrote);
        syncFile(pending);
        rk::reachStage(rk::SaveStage::synced);
        fs::rename(pendingPath, target);
    } catch (...) {
        std::error_code ec;
        fs::remove(pendingPath, ec);
        translateCurrentException();
    }
    rk::reachStage(rk::SaveStage::renamed);
    syncDirectory(dir);
}

} // namespace detail

void cSaveAtomic(const cstr& text, const cstr& path) {
    detail::saveBytesAtomic(reinterpret_cast<const uint8_t*>(text.data()), text.size(), path);
}

void cSaveAtomic(const CBuffer& buffer, const cstr& path) {
    // Only checks; an owning buffer's bytes are not touched.
    const_cast<CBuffer&>(buffer).requireOwning_();
    detail::saveBytesAtomic(buffer.data(), buffer.size(), path);
}

} // namespace vx
