// The files of one save, made while the save holds the table locks and made durable after: each goes
// to its path + ".pending", reaches the disk and takes its path, in the order staged, when committed. The
// large ones (page and data files) are copied into memory when staged, within the save's copy room, and
// written only when committed; the others are written when staged. A staged file that is not committed
// is removed, and what it held is marked unsaved again (its `restore`), so that a later save or eviction
// writes it once more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"

namespace vx::detail {

class StagedFiles {
public:
    // `copyRoom`: the bytes that staged files may take in memory until they are committed.
    explicit StagedFiles(uint64_t copyRoom = 0) : copyRoom_(copyRoom) {}
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    // Removes the temporary files of what was not committed.
    ~StagedFiles();

    // Writes the replacement of `path` with what `write` puts into it. The file layer's failures become
    // `openFailure` or `writeFailure` followed by the pending path. While many files wait open, the
    // waiting ones are committed first, so that a save keeps few descriptors open.
    void stage(const std::string& path, const char* openFailure, const char* writeFailure,
               const std::function<void(rk::Replacement&)>& write, std::function<void()> restore = {});
    // The same for a file of `size` bytes that `fill` copies out: kept in memory until committed while
    // the copy room lasts, else written now.
    void stageBytes(const std::string& path, const char* openFailure, const char* writeFailure, uint64_t size,
                    const std::function<void(uint8_t*)>& fill, std::function<void()> restore = {});
    // Flushes every staged file, renames it over its path and flushes its directory, in the order staged;
    // after a failure the files not yet renamed stay staged. `renamed`, when given, is set once a file
    // has taken its path, also when the directory flush after that fails.
    void commit(bool* renamed = nullptr);
    // Runs the `restore` of every file staged and not committed and drops those files. The caller holds
    // the locks under which they were staged.
    void restoreUncommitted() noexcept;

private:
    struct Staged {
        std::string path;
        // Null for a file kept in memory until its commit.
        std::unique_ptr<rk::Replacement> file;
        // A copy's bytes, left unset before it is filled.
        std::unique_ptr<uint8_t[]> bytes;
        uint64_t size = 0;
        const char* openFailure;
        const char* writeFailure;
        std::function<void()> restore;
    };
    // The replacement of `staged.path`, created now.
    static std::unique_ptr<rk::Replacement> replacementOf(const Staged& staged);

    std::vector<Staged> files_;
    // The files before this one took their paths.
    size_t committed_ = 0;
    // Staged files with a descriptor open.
    uint64_t openFiles_ = 0;
    uint64_t copyRoom_;
};

// Stages files through `stage` and commits them at once; what does not take its path is marked unsaved
// again.
template <class F> void writeNow(F&& stage) {
    StagedFiles files;
    stage(files);
    try {
        files.commit();
    } catch (...) {
        files.restoreUncommitted();
        throw;
    }
}

// Throws the store's error for a failure of the file layer while replacing the file whose temporary file
// is `pending`.
[[noreturn]] void throwReplaceError(const rk::FileError& error, const char* openFailure,
                                    const char* writeFailure, const std::string& pending);

} // namespace vx::detail
