// The undo record of a table's index pages.
#include "store/PageUndo.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/File.h"
#include "store/StoreFiles.h"
#include "sys/cPathDetail.h"
#include "vx/CError.h"
#include "vx/cvar.h"

namespace fs = std::filesystem;

namespace vx::detail {

namespace {

constexpr const char* kSerialKey = "savedSerial";

bool isUndoFile(const fs::path& path) {
    std::error_code ec;
    const std::string name = path.filename().string();
    const std::string_view suffix(kUndoSuffix);
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// Every undo copy in the directories directly inside the table directory.
std::vector<std::string> undoFiles(const std::string& tableDir) {
    std::vector<std::string> found;
    for (const cstr& dir : listFiles(tableDir)) {
        const std::string sub = tableDir + "/" + dir;
        std::error_code ec;
        if (fs::symlink_status(fs::path(sub), ec).type() != fs::file_type::directory) continue;
        for (const cstr& name : listFiles(sub))
            if (isUndoFile(fs::path(sub + "/" + name))) found.push_back(sub + "/" + name);
    }
    return found;
}

void removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throwSystemError("remove undo file", cstr(path), errno);
}

void syncParent(const std::string& path) {
    try {
        rk::syncDirectory(fs::path(path).parent_path().string());
    } catch (const rk::FileError& e) {
        throwSystemError("sync directory", cstr(e.path()), e.error());
    }
}

} // namespace

PageUndo::PageUndo(const std::string& tableDir)
    : tableDir_(tableDir), journalPath_(tableDir + "/" + kUndoJournalName) {}

void PageUndo::begin_(uint64_t savedSerial) {
    if (open_) return;
    // Copies left by a save whose clean-up did not finish would be put back with the new journal.
    const std::vector<std::string> stale = undoFiles(tableDir_);
    for (const std::string& file : stale)
        removeFile(file);
    for (const std::string& file : stale)
        syncParent(file);
    cvar::map_t journal;
    journal.emplace(cstr(kSerialKey), cvar(int64_t(savedSerial)));
    writeMeta(cvar(std::move(journal)), journalPath_);
    open_ = true;
}

void PageUndo::preserve(const std::string& pageFile, uint64_t savedSerial) {
    // A file in a directory still being made (staged under a ".pending" name) holds nothing that a
    // finished save wrote.
    if (fs::path(pageFile).parent_path().filename().string().ends_with(kPendingSuffix)) return;
    std::lock_guard lock(mutex_);
    if (preserved_.count(pageFile)) return;
    // A page file that is not there holds nothing that a finished save wrote.
    if (pathExists(pageFile)) {
        begin_(savedSerial);
        const std::string copy = pageFile + kUndoSuffix;
        removeFile(copy);
        // Page files are only ever replaced by a rename, never written in place, so a second link keeps
        // the saved bytes; a file system without links gets a copy.
        if (::link(pageFile.c_str(), copy.c_str()) == 0) {
            syncParent(copy);
        } else {
            std::vector<uint8_t> bytes;
            try {
                bytes = rk::readAll(pageFile);
            } catch (const rk::FileError& e) {
                throwSystemError("read page file", e);
            }
            replaceFile(copy, "failed to create undo file: ", "failed to write undo file: ",
                        [&](rk::Replacement& file) { file.write(bytes.data(), bytes.size()); });
        }
    }
    preserved_.insert(pageFile);
}

void PageUndo::discard() noexcept {
    std::lock_guard lock(mutex_);
    if (open_) {
        // The journal first: copies without a journal are never put back.
        ::unlink(journalPath_.c_str());
        for (const std::string& file : preserved_)
            ::unlink((file + kUndoSuffix).c_str());
    }
    open_ = false;
    preserved_.clear();
}

void PageUndo::recover(const std::string& tableDir, uint64_t savedSerial) {
    const std::string journalPath = tableDir + "/" + kUndoJournalName;
    if (!pathExists(journalPath)) return;
    cvar journal;
    journal.open(cstr(journalPath));
    const cvar& serial = journal.at(cstr(kSerialKey));
    if (!serial.isInteger()) throw CError("invalid undo journal: " + journalPath);
    const bool restore = static_cast<unsigned long long>(serial) == savedSerial;
    for (const std::string& file : undoFiles(tableDir)) {
        if (restore)
            renamePath(file, file.substr(0, file.size() - std::string_view(kUndoSuffix).size()));
        else
            removeFile(file);
    }
    removeFile(journalPath);
    syncParent(journalPath);
}

} // namespace vx::detail
