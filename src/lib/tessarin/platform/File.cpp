// The one file layer: descriptors, whole-file reads and writes, and replacing a file atomically.
#include "platform/File.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace vx::rk {

// Wraps POSIX file calls so that a failed step is thrown as a FileError with its step, error
// number and path. Before a step's system call, allowed lets a test hook refuse it with an error
// of its choice. A whole-file read opens the file, finds its size by seeking, asks the caller for
// room and reads exactly that many bytes. A Replacement creates its temporary file when
// constructed, takes writes and mode changes, and must get them before commit, which closes the
// descriptor and renames; created_ and renamed_ tell its destructor whether a temporary file is
// left to remove.
int (*fileFailureHook)(FileStep step) = nullptr;
void (*replaceStageHook)(ReplaceStage stage) = nullptr;
void (*readBytesHook)(uint64_t bytes) = nullptr;

namespace {

// False (with errno set) when the test seam fails `step`.
bool allowed(FileStep step) noexcept {
    if (!fileFailureHook) return true;
    const int error = fileFailureHook(step);
    if (error == 0) return true;
    // Callers read errno after a refusal just as after a failed system call, which is why setMode
    // and commit can join both tests with || and report them in one place.
    errno = error;
    return false;
}

void reach(ReplaceStage stage) {
    if (replaceStageHook) replaceStageHook(stage);
}

[[noreturn]] void fail(FileStep step, const std::string& path, int error) {
    throw FileError(step, error, path);
}

// Writes 2621440 bytes as calls of 1048576, 1048576 and 524288 when none comes back short. The
// stages flag is set for Replacement::write and clear for writeAll, so plain writes never reach
// the replace hook.
void writeLoop(int fd, const uint8_t* data, uint64_t size, const std::string& path, bool stages) {
    while (size) {
        if (!allowed(FileStep::write)) fail(FileStep::write, path, errno);
        const ssize_t n = ::write(fd, data, std::min(size, kMaxWriteCall));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(FileStep::write, path, errno);
        // A zero result for a nonzero request would leave size unchanged and repeat forever, so it
        // ends as an I/O error.
        if (n == 0) fail(FileStep::write, path, EIO);
        data += n;
        size -= uint64_t(n);
        if (stages) reach(ReplaceStage::wrote);
    }
}

// The directory that holds `path`, lexically: "." for a bare name, "/" for an entry of the root.
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // Skips back over a run of slashes: "a//b" gives "a", while "/b" finds nothing but slashes and
    // gives "/".
    const size_t end = path.find_last_not_of('/', slash);
    return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

} // namespace

const char* fileStepName(FileStep step) noexcept {
    switch (step) {
    case FileStep::open: return "open";
    case FileStep::size: return "size";
    case FileStep::read: return "read";
    case FileStep::write: return "write";
    case FileStep::mode: return "mode";
    case FileStep::sync: return "sync";
    case FileStep::close: return "close";
    case FileStep::unlink: return "unlink";
    case FileStep::rename: return "rename";
    case FileStep::syncDirectory: return "sync directory";
    }
    return "unknown";
}

// The base class is built first, so the message copies path before the member initializer moves it
// away.
FileError::FileError(FileStep step, int error, std::string path)
    : std::system_error(error, std::generic_category(), std::string(fileStepName(step)) + " " + path),
      step_(step), path_(std::move(path)) {}

// ---- descriptors ----

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor and then forget it.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

void Descriptor::close(const std::string& path) {
    const int fd = fd_;
    // Forgotten before the close, so the destructor cannot close the same number again after it
    // has been handed to another file.
    fd_ = -1;
    if (!allowed(FileStep::close)) {
        // Saved because the real close below may overwrite errno.
        const int error = errno;
        ::close(fd);
        fail(FileStep::close, path, error);
    }
    if (::close(fd) != 0) fail(FileStep::close, path, errno);
}

Descriptor openFile(const std::string& path, int flags, mode_t mode) {
    if (!allowed(FileStep::open)) fail(FileStep::open, path, errno);
    Descriptor fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
    if (!fd.valid()) fail(FileStep::open, path, errno);
    return fd;
}

// ---- reads and writes ----

void writeAll(int fd, const void* data, uint64_t size, const std::string& path) {
    writeLoop(fd, static_cast<const uint8_t*>(data), size, path, false);
}

uint64_t readSome(int fd, void* data, uint64_t size, const std::string& path) {
    for (;;) {
        if (!allowed(FileStep::read)) fail(FileStep::read, path, errno);
        const ssize_t n = ::read(fd, data, std::min(size, kMaxWriteCall));
        if (n >= 0) {
            if (readBytesHook) readBytesHook(uint64_t(n));
            return uint64_t(n);
        }
        if (errno != EINTR) fail(FileStep::read, path, errno);
    }
}

void readExactlyAt(int fd, void* data, uint64_t size, uint64_t offset, const std::string& path) {
    auto* at = static_cast<uint8_t*>(data);
    while (size) {
        if (!allowed(FileStep::read)) fail(FileStep::read, path, errno);
        const ssize_t n = ::pread(fd, at, std::min(size, kMaxWriteCall), off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(FileStep::read, path, errno);
        }
        if (readBytesHook) readBytesHook(uint64_t(n));
        // No bytes while some are still wanted means the file ends before offset + size.
        if (n == 0) fail(FileStep::read, path, EIO);
        at += n;
        offset += uint64_t(n);
        size -= uint64_t(n);
    }
}

void readExactly(int fd, void* data, uint64_t size, const std::string& path) {
    auto* at = static_cast<uint8_t*>(data);
    while (size) {
        const uint64_t n = readSome(fd, at, size, path);
        if (n == 0) fail(FileStep::read, path, EIO);
        at += n;
        size -= n;
    }
}

std::vector<uint8_t> readAll(const std::string& path, uint64_t limit) {
    std::vector<uint8_t> bytes;
    readAllInto(path, limit, [&](uint64_t size) {
        // The vector is sized once, from inside the callback, and not touched again until the read
        // is over, so the address handed out stays valid.
        bytes.resize(static_cast<size_t>(size));
        return bytes.data();
    });
    return bytes;
}

void readAllInto(const std::string& path, uint64_t limit,
                 const std::function<uint8_t*(uint64_t size)>& room) {
    Descriptor fd = openFile(path, O_RDONLY);
    // Seeking to the end of a directory yields a file-system-specific offset (2^63 - 1 on ext4), and
    // reading one always fails, so a directory is refused as the failed read it is, before allocating.
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) fail(FileStep::read, path, EISDIR);
    if (!allowed(FileStep::size)) fail(FileStep::size, path, errno);
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) fail(FileStep::size, path, errno);
    // The limit is inclusive: with a limit of 100, a file of 100 bytes is read and one of 101 is
    // refused.
    if (uint64_t(end) > limit) fail(FileStep::size, path, EFBIG);
    // Finding the size left the position at the end, and readExactly reads from the current
    // position.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) fail(FileStep::read, path, errno);
    uint8_t* bytes = room(uint64_t(end));
    // Exactly the measured size is read: bytes appended since then are left out, and a file that
    // has shrunk fails with EIO.
    readExactly(fd.get(), bytes, uint64_t(end), path);
    fd.close(path);
}

void syncDirectory(const std::string& dir) {
    if (!allowed(FileStep::syncDirectory)) fail(FileStep::syncDirectory, dir, errno);
    Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) fail(FileStep::syncDirectory, dir, errno);
    if (::fsync(fd.get()) != 0 && errno != EINVAL) fail(FileStep::syncDirectory, dir, errno);
    try {
        fd.close(dir);
    } catch (const FileError& e) {
        // Descriptor::close reports the close step; the error number is kept and the step renamed
        // for the caller.
        fail(FileStep::syncDirectory, dir, e.error());
    }
}

// ---- atomic replace ----

Replacement::Replacement(std::string target, const TempNaming& naming)
    : target_(std::move(target)), directory_(parentOf(target_)) {
    switch (naming.kind) {
    case TempNaming::Kind::pattern: {
        // mkostemp fills in the X characters inside this copy, so temporary_ ends up holding the
        // real name.
        temporary_ = naming.text;
        if (!allowed(FileStep::open)) fail(FileStep::open, temporary_, errno);
        // Close-on-exec from the start, so no child started meanwhile inherits the descriptor.
        fd_ = Descriptor(::mkostemp(temporary_.data(), O_CLOEXEC));
        if (!fd_.valid()) fail(FileStep::open, temporary_, errno);
        break;
    }
    case TempNaming::Kind::numbered: {
        // Shared by the whole process and counted atomically, so two threads never build the same
        // name. With target "a", text ".tmp" and process 42, the first names are "a.tmp42-0" and
        // "a.tmp42-1".
        static std::atomic<uint64_t> serial{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            temporary_ = target_ + naming.text + std::to_string(::getpid()) + "-" + std::to_string(serial++);
            if (!allowed(FileStep::open)) fail(FileStep::open, temporary_, errno);
            fd_ = Descriptor(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            // Another attempt helps only against a taken name; any other error stops the loop with
            // errno still set for the failure below.
            if (fd_.valid() || errno != EEXIST) break;
        }
        if (!fd_.valid()) fail(FileStep::open, temporary_, errno);
        break;
    }
    case TempNaming::Kind::fixed: {
        temporary_ = target_ + naming.text;
        if (!allowed(FileStep::unlink)) fail(FileStep::unlink, temporary_, errno);
        if (::unlink(temporary_.c_str()) != 0 && errno != ENOENT) fail(FileStep::unlink, temporary_, errno);
        if (!allowed(FileStep::open)) fail(FileStep::open, temporary_, errno);
        // O_EXCL never follows a link, and O_NOFOLLOW says so once more.
        fd_ = Descriptor(
            ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd_.valid()) fail(FileStep::open, temporary_, errno);
        break;
    }
    }
    created_ = true;
}

Replacement::~Replacement() {
    // Closes the descriptor first, ahead of removing the name.
    fd_ = Descriptor();
    // Only a file this replacement made is removed; a name that failed to open may be another's.
    if (created_ && !renamed_) ::unlink(temporary_.c_str());
}

void Replacement::write(const void* data, uint64_t size) {
    writeLoop(fd_.get(), static_cast<const uint8_t*>(data), size, temporary_, true);
}

void Replacement::setMode(mode_t mode) {
    if (!allowed(FileStep::mode) || ::fchmod(fd_.get(), mode) != 0) fail(FileStep::mode, temporary_, errno);
}

void Replacement::commit() {
    // The data must be on disk before the rename, or a crash could leave the target's name on a
    // file with missing contents.
    if (!allowed(FileStep::sync) || ::fsync(fd_.get()) != 0) fail(FileStep::sync, temporary_, errno);
    // A close that fails stops the commit here, with the old target still in place.
    fd_.close(temporary_);
    reach(ReplaceStage::synced);
    if (!allowed(FileStep::rename) || ::rename(temporary_.c_str(), target_.c_str()) != 0)
        fail(FileStep::rename, target_, errno);
    // Set before the hook and the directory flush, since either may throw: the temporary name is
    // gone by now, and the destructor must not remove whatever may have taken it since.
    renamed_ = true;
    reach(ReplaceStage::renamed);
    syncDirectory(directory_);
}

} // namespace vx::rk
