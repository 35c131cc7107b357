// Uniquely named temporary files and directories, and the owners that delete them.
#include "vx/CTempFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/File.h"
#include "sys/CTempFileDetail.h"
#include "sys/cPathDetail.h"
#include "vx/CError.h"
#include "vx/cEnv.h"
#include "vx/cFileOps.h"
#include "vx/cPath.h"

namespace vx {

namespace detail {

// A slash in the prefix would move the name into another directory. The six X's must come last,
// because mkostemp and mkdtemp replace exactly that suffix.
cstr tempPathTemplate(const cstr& directory, const cstr& prefix) {
    requireNoNul(prefix, "temporary resource prefix");
    if (prefix.find('/') != cstr::npos) throw CError("temporary resource prefix must not contain a slash");
    return cJoinPath(cCanonicalPath(directory.empty() ? cTempDir() : directory), prefix + "XXXXXX");
}

// `pattern` is overwritten with the name chosen, so afterwards it is the file's path.
int openTempFile(cstr& pattern) {
    // Close-on-exec from the start, so no child started meanwhile inherits the descriptor.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throwSystemError("create temporary file", pattern, errno);
    return fd;
}

} // namespace detail

namespace detail {

// The result of unlink is ignored, as this variant must not throw; now() reports failures instead.
void TempFileRemoval::quietly(const cstr& path) noexcept {
    ::unlink(path.c_str());
}

void TempFileRemoval::now(const cstr& path) {
    cRemove(path);
}

void TempDirRemoval::quietly(const cstr& path) noexcept {
    try {
        // File-system errors end up in `ec` and are dropped; the catch is for what can still be
        // thrown, such as when building the path.
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(static_cast<const std::string&>(path)), ec);
    } catch (...) {
        // Nothing may leave a destructor; an allocation failure included.
    }
}

void TempDirRemoval::now(const cstr& path) {
    cRemoveTree(path);
}

} // namespace detail

// The file exists and is empty on return, which reserves the name; deleting it is up to the
// caller.
cstr cCreateTempFile(const cstr& directory, const cstr& prefix) {
    cstr path = detail::tempPathTemplate(directory, prefix);
    rk::Descriptor fd(detail::openTempFile(path));
    try {
        // Closed explicitly because the destructor could not report a failure. When it fails, the
        // file is removed, since the caller never learns its name.
        fd.close(path);
    } catch (const rk::FileError& e) {
        ::unlink(path.c_str());
        detail::throwSystemError("close file", e);
    } catch (...) {
        ::unlink(path.c_str());
        translateCurrentException();
    }
    return path;
}

// The caller has to delete the directory.
cstr cCreateTempDir(const cstr& directory, const cstr& prefix) {
    cstr path = detail::tempPathTemplate(directory, prefix);
    if (!::mkdtemp(path.data())) detail::throwSystemError("create temporary directory", path, errno);
    return path;
}

} // namespace vx
