// Operations on single file-system entries: directories, removal, links and file copies.
#include "vx/cFileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/File.h"
#include "sys/cPathDetail.h"
#include "value/Translated.h"
#include "vx/CError.h"
#include "vx/CFileInfo.h"
#include "vx/cPath.h"

namespace fs = std::filesystem;

namespace vx {

namespace {

// The largest piece of a copy held in memory at once.
constexpr uint64_t kCopyChunk = 65536;

// A refusal before any byte is copied, as the platform's copy_file gives it (a filesystem_error
// "cannot copy file" naming both paths, which reaches the caller as CExternalError): callers keep
// the overwrite semantics and errors they had.
[[noreturn]] void refuse(const fs::path& from, const fs::path& to, int error) {
    throw fs::filesystem_error("cannot copy file", from, to, std::error_code(error, std::generic_category()));
}

// A copy that failed once bytes began to move: the copy's message with both paths, then the failed
// call in the form of the file services.
[[noreturn]] void copyFailed(const cstr& from, const cstr& to, const cstr& reason) {
    throw CError("failed to copy file: " + from + " to " + to + ": " + reason);
}

// Removes a destination this copy created, unless the copy completed.
class CreatedFile {
public:
    explicit CreatedFile(const cstr& path) : path_(path) {}
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;
    ~CreatedFile() {
        if (created_ && !kept_) ::unlink(path_.c_str());
    }
    void created() { created_ = true; }
    void keep() { kept_ = true; }

private:
    const cstr& path_;
    bool created_ = false;
    bool kept_ = false;
};

// Copies the bytes of `from` to `to` until the source ends (the size that stat gives is not trusted:
// files under /proc report 0), with the checks, flags and permission bits of the platform's copy_file.
void copyBytes(const cstr& from, const cstr& to, bool overwrite) {
    const fs::path fromPath = detail::toFsPath(from);
    const fs::path toPath = detail::toFsPath(to);
    struct stat source {};
    struct stat existing {};
    const bool exists = ::stat(toPath.c_str(), &existing) == 0;
    const int missing = exists ? 0 : errno;
    if (!exists && missing != ENOENT && missing != ENOTDIR) refuse(fromPath, toPath, missing);
    if (::stat(fromPath.c_str(), &source) != 0) refuse(fromPath, toPath, errno);
    if (!S_ISREG(source.st_mode)) refuse(fromPath, toPath, EINVAL);
    if (exists) {
        if (!S_ISREG(existing.st_mode)) refuse(fromPath, toPath, EINVAL);
        if (existing.st_dev == source.st_dev && existing.st_ino == source.st_ino)
            refuse(fromPath, toPath, EEXIST);
        if (!overwrite) refuse(fromPath, toPath, EEXIST);
    }

    rk::Descriptor in;
    rk::Descriptor out;
    CreatedFile made(to);
    try {
        in = rk::openFile(from, O_RDONLY);
    } catch (const rk::FileError& e) {
        refuse(fromPath, toPath, e.error());
    }
    // A destination that was not there is created exclusively, so that only a file this copy made is
    // removed when the copy fails; one that appeared meanwhile is overwritten only with overwrite.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW;
    try {
        if (!exists) {
            try {
                out = rk::openFile(to, flags | O_EXCL, S_IWUSR);
                made.created();
            } catch (const rk::FileError& e) {
                if (!overwrite || e.error() != EEXIST) throw;
            }
        }
        if (!out.valid()) out = rk::openFile(to, flags | O_TRUNC, S_IWUSR);
    } catch (const rk::FileError& e) {
        refuse(fromPath, toPath, e.error());
    }
    if (::fchmod(out.get(), source.st_mode) != 0) refuse(fromPath, toPath, errno);

    std::vector<uint8_t> chunk(kCopyChunk);
    uint64_t copied = 0;
    try {
        for (;;) {
            const uint64_t n = rk::readSome(in.get(), chunk.data(), chunk.size(), from);
            if (n == 0) break;
            rk::writeAll(out.get(), chunk.data(), n, to);
            copied += n;
        }
        struct stat written {};
        if (::fstat(out.get(), &written) != 0)
            copyFailed(from, to, detail::systemErrorText("read file metadata", to, errno));
        if (uint64_t(written.st_size) != copied) throw CError("failed to copy file: " + from + " to " + to);
        out.close(to);
        in.close(from);
    } catch (const rk::FileError& e) {
        copyFailed(from, to,
                   detail::systemErrorText(detail::operationOf(e, "open file"), cstr(e.path()), e.error()));
    }
    made.keep();
}

} // namespace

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
        copyBytes(from, to, overwrite);
    });
}

} // namespace vx
