// Replacing a file so that no reader, and no crash, ever leaves it half-written: both saves run on the
// file layer's Replacement (the new bytes go to a file beside the target, reach the disk, one rename puts
// them in place, and the directory is flushed afterwards so that the rename itself survives a crash).
// Each keeps its own temporary naming and its own messages.
#include "vx/cSaveAtomic.h"

#include <filesystem>
#include <system_error>

#include "platform/File.h"
#include "sys/CTempFileDetail.h"
#include "sys/cPathDetail.h"
#include "sys/cSaveAtomicDetail.h"
#include "value/Archive.h"
#include "value/Translated.h"
#include "vx/CError.h"
#include "vx/CFileInfo.h"
#include "vx/cPath.h"
#include "vx/cvar.h"

namespace fs = std::filesystem;

namespace vx {

namespace {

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
    const cstr tmp = tempPathTemplate(dir, ".tessarin-");
    try {
        // A hidden ".tessarin-XXXXXX" beside the target, mode 0600 unless the target's bits are carried.
        rk::Replacement file(target, rk::TempNaming::pattern(tmp));
        file.write(data, size);
        if (info.type == CFileInfo::Type::file) file.setMode(mode_t(info.permissions & 0777));
        file.commit();
    } catch (const rk::FileError& e) {
        switch (e.step()) {
        case rk::FileStep::open: throwSystemError("create temporary file", e);
        case rk::FileStep::write: throwSystemError("write file", e);
        case rk::FileStep::mode: throwSystemError("set replacement permissions", e);
        case rk::FileStep::sync: throwSystemError("sync replacement", e);
        case rk::FileStep::rename: throwSystemError("replace file", target, e.error());
        case rk::FileStep::syncDirectory: throwSystemError("sync directory", dir, e.error());
        default: throwSystemError("close file", e);
        }
    } catch (...) {
        translateCurrentException();
    }
}

void saveVarAtomic(const cvar& value, const cstr& path) {
    const fs::path target = toFsPath(path);
    const cstr pending = path + ".pending";
    const cstr dir = rk::translated([&] { return parentOf(fs::absolute(target)); });
    try {
        rk::ArchiveImage archive(value, -1);
        // The archive goes straight into "<path>.pending": a stale pending file or a link there is
        // removed first, and the file is created without following links.
        rk::Replacement file(path, rk::TempNaming::fixed(".pending"));
        archive.writeTo(file);
        file.commit();
    } catch (const rk::FileError& e) {
        switch (e.step()) {
        case rk::FileStep::unlink: throwSystemError("replace file", e);
        case rk::FileStep::open: throw CError("failed to open output file: " + pending);
        case rk::FileStep::write: throw CError("failed to write output file: " + pending);
        case rk::FileStep::sync: throwSystemError("sync replacement", e);
        case rk::FileStep::rename:
            // The platform's rename error, as the filesystem library reports it.
            try {
                throw fs::filesystem_error("cannot rename", toFsPath(pending), target,
                                           std::error_code(e.error(), std::generic_category()));
            } catch (...) {
                translateCurrentException();
            }
        case rk::FileStep::syncDirectory: throwSystemError("sync directory", dir, e.error());
        default: throwSystemError("close file", e);
        }
    } catch (...) {
        translateCurrentException();
    }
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
