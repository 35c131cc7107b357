// The database behind vx::CDatabase: a directory locked to one handle, its metadata, the registry of
// its tables, the periodic save and the figures of its memory limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "store/CTableBase_.h"
#include "store/CTimedQueue.h"
#include "store/SaveGate.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {

template <class K> class CTable_;

class CDatabase_ {
public:
    // Opens (create false) or creates (create true) the database at `path`.
    CDatabase_(const cstr& path, bool create);
    CDatabase_(const CDatabase_&) = delete;
    CDatabase_& operator=(const CDatabase_&) = delete;
    // Shuts down; a failure goes to the error stream. Never throws.
    ~CDatabase_();

    void shutdown_();
    void setSaveInterval(double seconds);
    void setMemoryLimit(uint64_t mebibytes);
    void setErrorStream(std::ostream& stream);
    // The file that saves write beside the tables (CDatabase::setSaveCompanion_).
    void setSaveCompanion_(std::function<bool()> changed, std::function<std::function<void()>()> take);
    // Counts one table or index operation and, every evictPeriod_ operations, frees the least recently
    // used pages until the evictable memory is at or below the low mark. Never throws; called with no
    // table lock held.
    void evictIfDue_() noexcept;
    // The same after a read. A read that loaded no page left memory as it was: while nothing was loaded
    // or written since the last pass that saw every table, a due pass is left out.
    void evictAfterRead_() noexcept { countOperation_(); }
    // A page became loaded.
    void noteLoad_() noexcept { grown_.store(true, std::memory_order_release); }
    bool exists_(const cstr& name, bool rowId32);
    template <class K> CTable_<K>* createTable_(const cstr& name);
    template <class K> CTable_<K>* getTable_(const cstr& name);
    void eraseTable(const cstr& name);
    // Takes the lock of `table` shared when that table object is still registered with that identity;
    // false when it was dropped or renamed. Fails with "database is shutting down" after a shutdown.
    // Holds no database mutex: a thread that holds another table shared may call it during a save.
    bool lockSharedIfRegistered_(CTableBase_* table, uint64_t identity);
    template <class K> void renameTable(const cstr& from, const cstr& to);

    static void checkTableName_(const cstr& name);
    // Queues the save task of the current generation; the caller holds the database mutex.
    void scheduleSave();
    // Whether a save holds the table locks until it ends, or only while it stages its files.
    enum class SaveLocks : uint8_t { held, releasedWhileSyncing };
    // Saves every table as one transaction: each table stages its files under the table locks, the files
    // reach the disk and take their paths, then the database record naming every table's save serial is
    // the single commit point. The caller holds the database mutex and no table lock; when the save
    // succeeds, the lock of `keep` stays held exclusively (with the locks held).
    void save_(CTableBase_* keep = nullptr, SaveLocks locks = SaveLocks::held);
    // Writes the database record with the memory limit last saved.
    void saveMeta_();
    // Writes "meta.cvar": the memory limit and the registry, every table under its name with its row-id
    // width and the save serial to open it at (recordSerial). `leaving` is left out; `renaming` names the
    // table registered as `renaming->first` under `renaming->second`, to be renamed on open if the
    // directory still has its old name. `renamed`, when given, is set once the new record has taken the
    // path (also when the flush after that fails).
    void writeRecord_(const CTableBase_* leaving = nullptr, const std::pair<cstr, cstr>* renaming = nullptr,
                      bool* renamed = nullptr);
    // Writes the record again as the registry stands, after a change whose record write failed. False
    // when that fails too: a record that had taken the path then names the change, until the next record
    // written (settleRecord_ before the next save or eviction) or the next open settles it.
    bool restoreRecord_() noexcept;
    // Writes the record as the registry stands when a restore failed since the last record written.
    void settleRecord_();
    // Off only in tests: each table then commits alone, as stores did before the database record.
    inline static bool singleCommitPoint_ = true;

    std::unique_ptr<CTimedQueue> queue_;
    std::ostream* errorStream_;
    cstr path_;
    cstr metaPath_;
    std::map<cstr, std::unique_ptr<CTableBase_>> tables_;
    // Changes of the registry hold this mutex besides the database mutex, so that a walk that resumes
    // finds its table through it without waiting for the database mutex, which a save or an eviction
    // pass holds while it writes (and a save while it waits for the readers of every table).
    std::shared_mutex registryMutex_;
    int lockFd_ = -1;
    uint64_t memoryLimit_ = 0;
    std::timed_mutex mutex_;
    // Entered by a change that commits several tables one after another (CDatabase::WholeChange) and by
    // the periodic save, before the database mutex: such a change is saved whole.
    detail::SaveGate saveGate_;
    std::atomic<double> saveInterval_{0};
    uint64_t saveGeneration_ = 0;
    std::atomic<uint64_t> useCounter_{0};
    std::atomic<uint64_t> opCount_{0};
    // A save is committing the files it staged, without the table locks: until it ends, the files of
    // pages changed since may be behind them, so no page outside the save writes or frees its bytes.
    std::atomic<bool> committingStaged_{false};
    // Pages may take more memory than the last eviction pass saw.
    std::atomic<bool> grown_{true};
    uint64_t evictPeriod_ = 1;
    std::atomic<bool> shutDown_{false};
    bool closed_ = false;
    uint64_t lowMark_ = 0;
    // The bytes of the data pages loaded now, as each page counted them when it loaded.
    std::atomic<uint64_t> dataLoadedBytes_{0};
    // The most that loaded data pages may take before reads of pages not loaded read only their rows.
    std::atomic<uint64_t> dataLoadLimit_{0};
    // The most record bytes that an index page may hold for a row-id lookup to load it whole; larger
    // data-index pages that are not loaded are read in place.
    std::atomic<uint64_t> indexLoadLimit_{0};
    // The memory limit that the record on disk holds.
    uint64_t recordedMemoryLimit_ = 0;
    // The owner's file written with each save; set under the database mutex.
    std::function<bool()> companionChanged_;
    std::function<std::function<void()>()> companionTake_;
    // A record write failed and so did its restore: the record on disk may name a save or change that
    // the tables in memory do not hold.
    bool recordUnsettled_ = false;

private:
    // Takes every table lock exclusively into `locked`.
    void lockEveryTable_(std::vector<CTableBase_*>& locked);
    // The save task of `generation`, run on the queue.
    void runSave_(uint64_t generation);
    // Nothing was committed, created or set since the last save: a save would write the same files.
    bool saved_() const;
    // The count of `evictIfDue_` and its pass when due.
    void countOperation_() noexcept;
    void evictionPass_();
    // Calls `act` on the least recently used pages of the tables whose locks it takes with try_lock as
    // Lock (shared or exclusive) takes them, until the rest would stay at or below the low mark.
    template <template <class> class Lock, class F> void forLeastRecentlyUsed_(F&& act);
    // The prologue of the registry operations: the database mutex is held, the database is open.
    std::unique_lock<std::timed_mutex> lockOpen_();
    void openTables_(const cvar& meta);
    // The database's own record of its tables, as opened from "meta.cvar".
    void openRecordedTables_(const cvar& record);
    template <class K>
    std::unique_ptr<CTableBase_> openTable_(const std::string& file, std::optional<uint64_t> serial);
    void releaseAll_() noexcept;
    // Before a table that has left the registry is destroyed: marks it retired (the caller holds its
    // lock exclusively), then, with the lock released, waits for the walks entering it to see that.
    static void retire_(CTableBase_& table) noexcept;
    static void awaitEntering_(const CTableBase_& table) noexcept;
};

} // namespace vx
