// The files of one save, written while the save holds the table locks and made durable after: each goes
// to its path + ".pending" when staged, and reaches the disk and takes its path, in the order staged,
// when committed. A staged file that is not committed is removed, and the page it holds is marked unsaved
// again (its `restore`), so that a later save or eviction writes it once more.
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
    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    // Removes the temporary files of what was not committed.
    ~StagedFiles();

    // Writes the replacement of `path` with what `write` puts into it. The file layer's failures become
    // `openFailure` or `writeFailure` followed by the pending path. While many files wait, the waiting
    // ones are committed first, so that a save keeps few descriptors open.
    void stage(const std::string& path, const char* openFailure, const char* writeFailure,
               const std::function<void(rk::Replacement&)>& write, std::function<void()> restore = {});
    // Flushes every staged file, renames it over its path and flushes its directory, in the order staged;
    // after a failure the files not yet renamed stay staged. `renamed`, when given, is set once a file
    // has taken its path, also when the directory flush after that fails.
    void commit(bool* renamed = nullptr);
    // Runs the `restore` of every file staged and not committed and drops those files. The caller holds
    // the locks under which they were staged.
    void restoreUncommitted() noexcept;

private:
    struct Staged {
        std::unique_ptr<rk::Replacement> file;
        const char* openFailure;
        const char* writeFailure;
        std::function<void()> restore;
    };
    std::vector<Staged> files_;
    // The files before this one took their paths.
    size_t committed_ = 0;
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
