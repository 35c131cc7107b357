// The files of one save, staged and then committed.
#include "store/StagedFiles.h"

#include "store/StoreFiles.h"
#include "store/StoreLimits.h"
#include "sys/cPathDetail.h"
#include "vx/CError.h"

namespace vx::detail {

// No `restore` runs here. After a failed commit the caller has to call restoreUncommitted while it
// holds the table locks, as writeNow does.
StagedFiles::~StagedFiles() = default;

std::unique_ptr<rk::Replacement> StagedFiles::replacementOf(const Staged& staged) {
    try {
        // A stale pending file (or a link) at the fixed name is removed first; the new one is created
        // without following links.
        return std::make_unique<rk::Replacement>(staged.path, rk::TempNaming::fixed(kPendingSuffix));
    } catch (const rk::FileError& e) {
        throwReplaceError(e, staged.openFailure, staged.writeFailure, staged.path + kPendingSuffix);
    }
}

void StagedFiles::stage(const std::string& path, const char* openFailure, const char* writeFailure,
                        const std::function<void(rk::Replacement&)>& write, std::function<void()> restore) {
    // At the limit all waiting files are committed, those in memory too, so an error thrown here
    // may concern a file staged earlier.
    if (openFiles_ >= kStagedFileLimit) commit();
    Staged staged{path, nullptr, nullptr, 0, openFailure, writeFailure, std::move(restore)};
    staged.file = replacementOf(staged);
    try {
        write(*staged.file);
    } catch (const rk::FileError& e) {
        throwReplaceError(e, openFailure, writeFailure, staged.file->temporary());
    }
    files_.push_back(std::move(staged));
    ++openFiles_;
}

void StagedFiles::stageBytes(const std::string& path, const char* openFailure, const char* writeFailure,
                             uint64_t size, const std::function<void(uint8_t*)>& fill,
                             std::function<void()> restore) {
    // With room for 100 bytes, files of 60, 50 and 40 are copied, written at once and copied: the
    // first leaves 40, too little for the second but just enough for the third. With the default
    // room of 0 only empty files are copied.
    if (size > copyRoom_) {
        stage(
            path, openFailure, writeFailure,
            [&](rk::Replacement& file) {
                // The memory starts out unset, so `fill` has to write all `size` bytes.
                const std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
                fill(bytes.get());
                file.write(bytes.get(), size);
            },
            std::move(restore));
        return;
    }
    Staged staged{
        path,         nullptr,           std::unique_ptr<uint8_t[]>(new uint8_t[size]), size, openFailure,
        writeFailure, std::move(restore)};
    fill(staged.bytes.get());
    files_.push_back(std::move(staged));
    copyRoom_ -= size;
}

void StagedFiles::commit(bool* renamed) {
    // The position is a member, so a later call goes on after the files that already took their
    // paths.
    for (; committed_ < files_.size(); ++committed_) {
        Staged& staged = files_[committed_];
        try {
            // A file kept in memory gets its pending file only now, which is why it held no
            // descriptor while waiting.
            if (!staged.file) {
                staged.file = replacementOf(staged);
                ++openFiles_;
                staged.file->write(staged.bytes.get(), staged.size);
                staged.bytes.reset();
            }
            staged.file->commit();
        } catch (const rk::FileError& e) {
            // After a failed flush of its directory the file has taken its path.
            if (e.step() == rk::FileStep::syncDirectory) {
                if (renamed) *renamed = true;
                // Counted as committed, so that restoreUncommitted does not mark its content
                // unsaved.
                ++committed_;
            }
            throwReplaceError(e, staged.openFailure, staged.writeFailure, staged.file->temporary());
        }
        --openFiles_;
        staged.file.reset();
        if (renamed) *renamed = true;
    }
}

void StagedFiles::restoreUncommitted() noexcept {
    // The callbacks run before the entries that own them are dropped.
    for (size_t i = committed_; i < files_.size(); ++i)
        if (files_[i].restore) files_[i].restore();
    files_.resize(committed_);
}

void throwReplaceError(const rk::FileError& e, const char* openFailure, const char* writeFailure,
                       const std::string& pending) {
    // The step that failed decides the message: opening and writing name the pending file, a
    // rename names both paths, and a directory flush reports the system error for the directory.
    switch (e.step()) {
    case rk::FileStep::unlink:
    case rk::FileStep::open: throw CError(openFailure + pending);
    case rk::FileStep::rename: throw CError("failed to rename " + pending + " to: " + e.path());
    case rk::FileStep::syncDirectory: throwSystemError("sync directory", cstr(e.path()), e.error());
    default: throw CError(writeFailure + pending);
    }
}

} // namespace vx::detail
