// The one file layer: descriptors, whole-file reads and writes, and replacing a file atomically. Every
// component that reads or writes whole files goes through it. It sits below the value model, so it
// reports a failure as the error number and the step that failed (FileError), and each caller turns
// that into its own message.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace vx::rk {

// The steps of the file layer, named in its failures and seen by the test seam.
enum class FileStep : uint8_t {
    open,          // opening a file, or creating a temporary file
    size,          // finding the size of a file to read (or the size is above the caller's limit)
    read,          // a read call (a directory fails here with EISDIR)
    write,         // a write call
    mode,          // setting the permission bits of a temporary file
    sync,          // flushing a file to disk
    close,         // closing a descriptor
    unlink,        // removing a stale entry at a fixed temporary name
    rename,        // moving a temporary file over its target
    syncDirectory, // opening, flushing or closing the target's directory after the rename
};

// The name of a step ("open", "sync directory", ...), for tests and diagnostics.
const char* fileStepName(FileStep step) noexcept;

// A failed step: the error number (code()), the step and the path it concerned.
class FileError : public std::system_error {
public:
    FileError(FileStep step, int error, std::string path);
    FileStep step() const noexcept { return step_; }
    int error() const noexcept { return code().value(); }
    const std::string& path() const noexcept { return path_; }

private:
    FileStep step_;
    std::string path_;
};

// An open file descriptor that is closed on every way out.
class Descriptor {
public:
    Descriptor() noexcept = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Closes quietly: this is the path of an error already on its way.
    ~Descriptor();

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Closes now; a failure throws FileError (close) naming `path`. The descriptor counts as closed
    // either way.
    void close(const std::string& path);

private:
    int fd_ = -1;
};

// The largest single read or write call.
inline constexpr uint64_t kMaxWriteCall = 1048576;

// Opens with open(2) and O_CLOEXEC added; a failure throws FileError (open).
Descriptor openFile(const std::string& path, int flags, mode_t mode = 0666);

// Writes all bytes in calls of at most kMaxWriteCall, repeating interrupted calls and continuing after
// short ones; a failure throws FileError (write) naming `path` (a call that writes nothing counts as
// EIO).
void writeAll(int fd, const void* data, uint64_t size, const std::string& path);

// One read call of at most `size` bytes, repeated when interrupted; 0 at the end of the file. A
// failure throws FileError (read).
uint64_t readSome(int fd, void* data, uint64_t size, const std::string& path);

// Reads exactly `size` bytes, continuing after short reads; a file that ends first fails (read, EIO).
void readExactly(int fd, void* data, uint64_t size, const std::string& path);

// Reads exactly `size` bytes from `offset` of the file (pread, the descriptor's position unmoved),
// continuing after short reads; a file that ends first fails (read, EIO).
void readExactlyAt(int fd, void* data, uint64_t size, uint64_t offset, const std::string& path);

// Every byte of the file at `path` (links followed). The size is found by seeking to the end, so a
// pipe fails at the size step (ESPIPE); a directory fails at the read step (EISDIR) before anything
// is allocated; a size above `limit` fails at the size step with EFBIG before anything is allocated.
std::vector<uint8_t> readAll(const std::string& path, uint64_t limit = UINT64_MAX);
// As readAll, into the `size` bytes at the address that `room` gives once the size is known.
void readAllInto(const std::string& path, uint64_t limit, const std::function<uint8_t*(uint64_t size)>& room);

// Flushes the directory `dir` so that a rename inside it survives a crash. EINVAL (the file system
// has no directory flush) counts as done. Every failure is the syncDirectory step.
void syncDirectory(const std::string& dir);

// How the temporary file of a Replacement is named; each caller keeps its own naming.
struct TempNaming {
    enum class Kind : uint8_t {
        // `text` is a whole path ending in "XXXXXX" that mkostemp makes unique (mode 0600).
        pattern,
        // The target followed by `text`, the process id, "-" and a serial number, created exclusively
        // (mode 0666 under the umask); a name that exists is skipped, up to 100 attempts.
        numbered,
        // The target followed by `text`, created exclusively (mode 0666 under the umask) and never
        // through a link: an entry already there (a stale temporary file or a link) is removed first.
        fixed,
    };
    Kind kind;
    std::string text;

    static TempNaming pattern(std::string path) { return {Kind::pattern, std::move(path)}; }
    static TempNaming numbered(std::string suffix) { return {Kind::numbered, std::move(suffix)}; }
    static TempNaming fixed(std::string suffix) { return {Kind::fixed, std::move(suffix)}; }
};

// Replaces the file at a target so that no reader, and no crash, ever sees it half-written: the bytes
// go to a temporary file beside it, which is flushed to disk, closed and renamed over the target; the
// directory is flushed after the rename. A Replacement that is destroyed before its rename removes its
// temporary file, so a failed replace leaves the old file whole and no stray temporary file.
class Replacement {
public:
    // Creates the temporary file; a failure throws FileError (open, or unlink for a fixed name).
    Replacement(std::string target, const TempNaming& naming);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    const std::string& target() const noexcept { return target_; }
    const std::string& temporary() const noexcept { return temporary_; }
    // The directory that is flushed after the rename: the target's parent ("." when it has none).
    const std::string& directory() const noexcept { return directory_; }
    int fd() const noexcept { return fd_.get(); }

    // Appends bytes (FileError write, naming the temporary file).
    void write(const void* data, uint64_t size);
    // Sets the permission bits of the temporary file (FileError mode).
    void setMode(mode_t mode);
    // Flushes and closes the temporary file (sync, close), renames it over the target (rename, naming
    // the target) and flushes the directory (syncDirectory, naming it). After a failure of the
    // directory flush the target is already replaced.
    void commit();

private:
    std::string target_;
    std::string temporary_;
    std::string directory_;
    Descriptor fd_;
    bool created_ = false;
    bool renamed_ = false;
};

// ---- Test seam (both hooks are null outside tests) ----

// Called before each step of the layer: a nonzero result fails that step with that error number,
// without the system call. A hook may also end the process there.
extern int (*fileFailureHook)(FileStep step);

// Called after each read call with the number of bytes it read.
extern void (*readBytesHook)(uint64_t bytes);

// The points of a replacement at which a test may stop it (kill-at-chosen-points tests).
enum class ReplaceStage : uint8_t {
    wrote,   // after each write call into the temporary file
    synced,  // the temporary file is on disk and closed; the target is untouched
    renamed, // the temporary file has replaced the target; the directory is not yet flushed
};
extern void (*replaceStageHook)(ReplaceStage stage);

} // namespace vx::rk
