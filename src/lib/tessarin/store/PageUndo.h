// The undo record of a table's index pages. Appended records are safe to write before the table
// metadata, because the loader drops records at or above the recorded next row id; records changed in
// place (replaced or erased rows) are not. So before a save, or an eviction between saves, first
// overwrites a page file whose saved records changed in place, the file is copied beside itself (name +
// ".undo"), after a journal that names the save serial of the table metadata on disk. When the metadata
// of the next save is written, the copies and the journal go. An open that finds the journal still
// naming the serial on disk knows the save did not finish and puts the copies back; a journal naming an
// older serial belongs to a save that finished, and its copies are dropped.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace vx::detail {

inline constexpr const char* kUndoSuffix = ".undo";
inline constexpr const char* kUndoJournalName = "undo.cvar";

class PageUndo {
public:
    explicit PageUndo(const std::string& tableDir);
    PageUndo(const PageUndo&) = delete;
    PageUndo& operator=(const PageUndo&) = delete;

    // Called before `pageFile` is overwritten with records changed in place: keeps the file as the last
    // finished save left it, once per save. `savedSerial` is the serial of the table metadata on disk.
    void preserve(const std::string& pageFile, uint64_t savedSerial);
    // The table metadata of a save is on disk: the copies are no longer needed. Never throws; a copy left
    // behind is removed before the next journal is written.
    void discard() noexcept;

    // On open, before any index page is read: puts the copies back when the save they guarded did not
    // finish (the metadata on disk still holds `savedSerial`), else removes them; then the journal goes.
    static void recover(const std::string& tableDir, uint64_t savedSerial);

private:
    void begin_(uint64_t savedSerial);

    std::mutex mutex_;
    std::string tableDir_;
    std::string journalPath_;
    std::set<std::string> preserved_;
    bool open_ = false;
};

} // namespace vx::detail
