// The database behind vx::CDatabase: a directory locked to one handle, its metadata, the registry of
// its tables, the periodic save and the figures of its memory limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>

#include "store/CTableBase_.h"
#include "store/CTimedQueue.h"
#include "vx/cstr.h"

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
    // Counts one table or index operation and, every evictPeriod_ operations, frees the least recently
    // used pages until the evictable memory is at or below the low mark. Never throws; called with no
    // table lock held.
    void evictIfDue_() noexcept;
    bool exists_(const cstr& name, bool rowId32);
    template <class K> CTable_<K>* createTable_(const cstr& name);
    template <class K> CTable_<K>* getTable_(const cstr& name);
    void eraseTable(const cstr& name);
    template <class K> void renameTable(const cstr& from, const cstr& to);

    static void checkTableName_(const cstr& name);
    // Queues the save task of the current generation; the caller holds the database mutex.
    void scheduleSave();
    // Saves every table, then the database metadata; the caller holds the database mutex.
    void save_();
    void saveMeta_();

    std::unique_ptr<CTimedQueue> queue_;
    std::ostream* errorStream_;
    cstr path_;
    cstr metaPath_;
    std::map<cstr, std::unique_ptr<CTableBase_>> tables_;
    int lockFd_ = -1;
    uint64_t memoryLimit_ = 0;
    std::timed_mutex mutex_;
    std::atomic<double> saveInterval_{0};
    uint64_t saveGeneration_ = 0;
    std::atomic<uint64_t> useCounter_{0};
    std::atomic<uint64_t> opCount_{0};
    uint64_t evictPeriod_ = 1;
    std::atomic<bool> shutDown_{false};
    bool closed_ = false;
    uint64_t lowMark_ = 0;

private:
    // The save task of `generation`, run on the queue.
    void runSave_(uint64_t generation);
    void evictionPass_();
    // The prologue of the registry operations: the database mutex is held, the database is open.
    std::unique_lock<std::timed_mutex> lockOpen_();
    void openTables_();
    void releaseAll_() noexcept;
};

} // namespace vx
