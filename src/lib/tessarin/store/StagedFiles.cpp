// The files of one save, staged and then committed.
#include "store/StagedFiles.h"

#include "store/StoreFiles.h"
#include "store/StoreLimits.h"
#include "sys/cPathDetail.h"
#include "vx/CError.h"

namespace vx::detail {

StagedFiles::~StagedFiles() = default;

void StagedFiles::stage(const std::string& path, const char* openFailure, const char* writeFailure,
                        const std::function<void(rk::Replacement&)>& write, std::function<void()> restore) {
    if (files_.size() - committed_ >= kStagedFileLimit) commit();
    const std::string pending = path + kPendingSuffix;
    try {
        // A stale pending file (or a link) at the fixed name is removed first; the new one is created
        // without following links.
        auto file = std::make_unique<rk::Replacement>(path, rk::TempNaming::fixed(kPendingSuffix));
        write(*file);
        files_.push_back(Staged{std::move(file), openFailure, writeFailure, std::move(restore)});
    } catch (const rk::FileError& e) {
        throwReplaceError(e, openFailure, writeFailure, pending);
    }
}

void StagedFiles::commit(bool* renamed) {
    for (; committed_ < files_.size(); ++committed_) {
        Staged& staged = files_[committed_];
        try {
            staged.file->commit();
        } catch (const rk::FileError& e) {
            // After a failed flush of its directory the file has taken its path.
            if (e.step() == rk::FileStep::syncDirectory) {
                if (renamed) *renamed = true;
                ++committed_;
            }
            throwReplaceError(e, staged.openFailure, staged.writeFailure, staged.file->temporary());
        }
        if (renamed) *renamed = true;
    }
}

void StagedFiles::restoreUncommitted() noexcept {
    for (size_t i = committed_; i < files_.size(); ++i)
        if (files_[i].restore) files_[i].restore();
    files_.resize(committed_);
}

void throwReplaceError(const rk::FileError& e, const char* openFailure, const char* writeFailure,
                       const std::string& pending) {
    switch (e.step()) {
    case rk::FileStep::unlink:
    case rk::FileStep::open: throw CError(openFailure + pending);
    case rk::FileStep::rename: throw CError("failed to rename " + pending + " to: " + e.path());
    case rk::FileStep::syncDirectory: throwSystemError("sync directory", cstr(e.path()), e.error());
    default: throw CError(writeFailure + pending);
    }
}

} // namespace vx::detail
