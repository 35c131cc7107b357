// The database: directory, lock, metadata, registry of tables, shutdown and the periodic save.
#include "store/CDatabase_.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <iostream>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "store/CTable_.h"
#include "store/StagedFiles.h"
#include "store/StoreFiles.h"
#include "store/StoreLimits.h"
#include "vx/CError.h"
#include "vx/cCreateDir.h"
#include "vx/cPath.h"
#include "vx/cvar.h"

namespace vx {

namespace {

template <class K> constexpr const char* suffixOf() {
    return std::is_same_v<K, unsigned int> ? ".table32" : ".table64";
}

bool endsWith(const cstr& text, const char* suffix) {
    const std::string_view s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

// Moves a renamed table directory back unless dismissed; a failure of the undo is ignored.
struct RenameBack {
    std::string from, to;
    bool armed = true;
    ~RenameBack() {
        if (!armed) return;
        try {
            detail::renamePath(from, to);
        } catch (...) {
        }
    }
};

// A table directory under its name + ".pending" is one being created or erased when the process
// stopped: it is not a table.
bool isStagedTable(const cstr& file) {
    return endsWith(file, ".table32.pending") || endsWith(file, ".table64.pending");
}

// The keys of the database record.
constexpr const char* kLimitKey = "memoryLimit_";
constexpr const char* kTablesKey = "tables_";
constexpr const char* kBitsKey = "rowIdBits_";
constexpr const char* kSerialKey = "saveSerial_";
constexpr const char* kRenamedFromKey = "renamedFrom_";

const char* suffixOfBits(uint64_t bits) {
    return bits == 32 ? ".table32" : ".table64";
}

// One table as the record names it.
struct RecordedTable {
    uint64_t bits = 0;
    uint64_t serial = 0;
    cstr renamedFrom;
};

std::map<cstr, RecordedTable> recordedTables(const cvar& record, const std::string& metaPath) {
    if (!record.isMap()) throw CError("invalid database metadata: " + metaPath);
    std::map<cstr, RecordedTable> tables;
    for (const auto& [name, entry] : record.asMap()) {
        if (!entry.isMap() || !entry.has(kBitsKey) || !entry.has(kSerialKey))
            throw CError("invalid database metadata: " + metaPath);
        RecordedTable table;
        table.bits = static_cast<unsigned long long>(entry.at(cstr(kBitsKey)));
        table.serial = static_cast<unsigned long long>(entry.at(cstr(kSerialKey)));
        if (table.bits != 32 && table.bits != 64) throw CError("invalid database metadata: " + metaPath);
        if (entry.has(kRenamedFromKey))
            table.renamedFrom = static_cast<const cstr&>(entry.at(cstr(kRenamedFromKey)));
        CDatabase_::checkTableName_(name);
        tables.emplace(name, std::move(table));
    }
    return tables;
}

} // namespace

CDatabase_::CDatabase_(const cstr& path, bool create) : errorStream_(&std::cerr) {
    cstr normal = cAbsolutePath(path, cstr());
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    path_ = normal;
    metaPath_ = path_ + "/meta.cvar";
    if (create) {
        if (detail::pathExists(path_)) throw CError("path exists: " + path_);
        detail::createDirectory(path_);
    }
    lockFd_ = ::open((path_ + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) throw CError("failed to open database lock: " + path_);
    try {
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) throw CError("database is already open: " + path_);
        if (create) {
            setMemoryLimit(detail::kDefaultMemoryLimitMiB);
            std::lock_guard lock(mutex_);
            recordedMemoryLimit_ = memoryLimit_;
            saveMeta_();
        } else {
            // The record read here is the one that stays: after a save that could not restore the record
            // before it, the directory may not yet hold either record durably.
            detail::flushDirectory(path_);
            cvar meta;
            meta.open(metaPath_);
            const uint64_t limit = static_cast<unsigned long long>(meta.at(cstr(kLimitKey)));
            if (limit == 0 || limit % detail::kMebibyte != 0) throw CError("invalid database memory limit");
            setMemoryLimit(limit / detail::kMebibyte);
            recordedMemoryLimit_ = memoryLimit_;
            detail::removeStalePending(path_);
            openTables_(meta);
        }
        queue_ = std::make_unique<CTimedQueue>();
    } catch (...) {
        releaseAll_();
        throw;
    }
}

template <class K>
std::unique_ptr<CTableBase_> CDatabase_::openTable_(const std::string& file, std::optional<uint64_t> serial) {
    return std::make_unique<CTable_<K>>(this, path_ + "/" + file, false, serial);
}

void CDatabase_::openTables_(const cvar& meta) {
    if (meta.isMap() && meta.has(kTablesKey)) {
        openRecordedTables_(meta.at(cstr(kTablesKey)));
        return;
    }
    // A store written before the database record: every table directory is a table.
    for (const cstr& file : detail::listFiles(path_))
        if (isStagedTable(file)) detail::removeTree(*this, path_ + "/" + file);
    for (const cstr& file : detail::listFiles(path_)) {
        std::unique_ptr<CTableBase_> table;
        if (endsWith(file, ".table64"))
            table = openTable_<unsigned long long>(file, std::nullopt);
        else if (endsWith(file, ".table32"))
            table = openTable_<unsigned int>(file, std::nullopt);
        else
            continue;
        const cstr name = cPathStem(file);
        if (!tables_.emplace(name, std::move(table)).second) throw CError("duplicate table name: " + name);
    }
}

void CDatabase_::openRecordedTables_(const cvar& record) {
    const std::map<cstr, RecordedTable> recorded = recordedTables(record, metaPath_);
    auto dirOf = [&](const cstr& name, uint64_t bits) { return path_ + "/" + name + suffixOfBits(bits); };
    // A staged directory is a table being erased, which goes back in place while the record still names
    // it, or one being created or erased whose change the record took: it goes.
    for (const cstr& file : detail::listFiles(path_)) {
        if (!isStagedTable(file)) continue;
        const std::string staged = path_ + "/" + file;
        const cstr table =
            cstr(file.substr(0, file.size() - std::string_view(detail::kPendingSuffix).size()));
        const auto it = recorded.find(cPathStem(table));
        const std::string place = path_ + "/" + table;
        if (it != recorded.end() && endsWith(table, suffixOfBits(it->second.bits)) &&
            !detail::pathExists(place))
            detail::renamePath(staged, place);
        else
            detail::removeTree(*this, staged);
    }
    // A rename that the record took and the directory did not.
    for (const auto& [name, table] : recorded) {
        if (table.renamedFrom.empty() || recorded.count(table.renamedFrom)) continue;
        const std::string from = dirOf(table.renamedFrom, table.bits), to = dirOf(name, table.bits);
        if (!detail::pathExists(to) && detail::pathExists(from)) detail::renamePath(from, to);
    }
    // A table directory that the record does not name is what a create left before its record: it goes.
    // One of the other width under a recorded name is no table of the registry.
    for (const cstr& file : detail::listFiles(path_)) {
        if (!endsWith(file, ".table64") && !endsWith(file, ".table32")) continue;
        const cstr name = cPathStem(file);
        const auto it = recorded.find(name);
        if (it == recorded.end())
            detail::removeTree(*this, path_ + "/" + file);
        else if (!endsWith(file, suffixOfBits(it->second.bits)))
            throw CError("duplicate table name: " + name);
    }
    for (const auto& [name, table] : recorded) {
        const std::string file = name + suffixOfBits(table.bits);
        if (!detail::pathExists(path_ + "/" + file))
            throw CError("table path not found: " + path_ + "/" + file);
        tables_.emplace(name, table.bits == 32 ? openTable_<unsigned int>(file, table.serial)
                                               : openTable_<unsigned long long>(file, table.serial));
    }
}

void CDatabase_::releaseAll_() noexcept {
    queue_.reset();
    tables_.clear();
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

CDatabase_::~CDatabase_() {
    try {
        shutdown_();
    } catch (const std::exception& e) {
        detail::reportError(errorStream_, "database shutdown failed: ", e);
    } catch (...) {
    }
    releaseAll_();
}

void CDatabase_::shutdown_() {
    std::unique_ptr<CTimedQueue> queue;
    {
        std::lock_guard lock(mutex_);
        shutDown_.store(true, std::memory_order_release);
        queue = std::move(queue_);
    }
    // A running save task needs the mutex: the queue stops outside it.
    queue.reset();
    std::lock_guard lock(mutex_);
    if (closed_) return;
    save_();
    // Out of the registry first: a walk that resumes after this finds no table, and one that entered
    // before is counted.
    std::map<cstr, std::unique_ptr<CTableBase_>> tables;
    {
        std::lock_guard registry(registryMutex_);
        tables.swap(tables_);
    }
    for (auto& [name, table] : tables) {
        std::unique_lock tableLock(table->lock_);
        retire_(*table);
    }
    for (auto& [name, table] : tables)
        awaitEntering_(*table);
    tables.clear();
    closed_ = true;
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

void CDatabase_::setSaveInterval(double seconds) {
    if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0 || seconds > detail::kMaxSaveInterval)
        throw CError("invalid save interval");
    std::lock_guard lock(mutex_);
    if (shutDown_.load(std::memory_order_acquire)) throw CError("database is shut down");
    saveInterval_.store(seconds, std::memory_order_release);
    ++saveGeneration_;
    queue_->clear();
    if (seconds > 0) scheduleSave();
}

void CDatabase_::setMemoryLimit(uint64_t mebibytes) {
    if (mebibytes == 0 || mebibytes > detail::kMaxMemoryLimitMiB)
        throw CError("invalid database memory limit");
    std::lock_guard lock(mutex_);
    memoryLimit_ = mebibytes * detail::kMebibyte;
    lowMark_ = memoryLimit_ - memoryLimit_ / 10;
    dataLoadLimit_.store(memoryLimit_ / detail::kDataShareOfLimit, std::memory_order_relaxed);
    indexLoadLimit_.store(memoryLimit_ / detail::kIndexPageShareOfLimit, std::memory_order_relaxed);
    evictPeriod_ = std::max<uint64_t>(1, mebibytes / detail::kMiBPerEvictPeriod);
    grown_.store(true, std::memory_order_release);
}

void CDatabase_::evictIfDue_() noexcept {
    grown_.store(true, std::memory_order_release);
    countOperation_();
}

void CDatabase_::countOperation_() noexcept {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || shutDown_.load(std::memory_order_acquire)) return;
    const uint64_t n = opCount_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (n % evictPeriod_ != 0 || !grown_.load(std::memory_order_acquire)) return;
    try {
        evictionPass_();
    } catch (const std::exception& e) {
        grown_.store(true, std::memory_order_release);
        detail::reportError(errorStream_, "database eviction failed: ", e);
    } catch (...) {
        grown_.store(true, std::memory_order_release);
    }
}

void CDatabase_::evictionPass_() {
    // Pages written now belong to the save the record names: that record must be the one on disk.
    settleRecord_();
    // Loads and writes from here on are seen by the next pass, which any load or commit brings. Under a
    // table's lock no commit changes its pages; the pages that readers pin meanwhile wait for that pass.
    grown_.store(false, std::memory_order_release);
    // A pass over pages that stay below the low mark evicts nothing: that is counted first, keeping no
    // candidates.
    uint64_t offered = 0;
    for (auto& [name, table] : tables_) {
        std::shared_lock tableLock(table->lock_, std::try_to_lock);
        if (tableLock.owns_lock())
            offered += table->offerPages(nullptr);
        else
            grown_.store(true, std::memory_order_release);
    }
    if (offered <= lowMark_) return;
    // Readers use a page they find loaded without its mutex and commits change loaded pages: only a table
    // lock held exclusively keeps both off a page that is freed. So the pages to evict are written first
    // under the table locks held shared, while readers go on, and then freed under the locks held
    // exclusively, which writes again only what a commit changed in between.
    forLeastRecentlyUsed_<std::shared_lock>([](Pageable& page) { page.flush(); });
    forLeastRecentlyUsed_<std::unique_lock>([](Pageable& page) { page.evict(); });
}

template <template <class> class Lock, class F> void CDatabase_::forLeastRecentlyUsed_(F&& act) {
    // The table locks outlive the candidates' page mutexes: they are declared first.
    std::vector<Lock<detail::TableMutex>> tableLocks;
    tableLocks.reserve(tables_.size());
    EvictionCandidates candidates;
    // Every candidate is unlocked at the end, also when `act` fails.
    struct UnlockAll {
        EvictionCandidates& candidates;
        ~UnlockAll() {
            for (auto& [stamp, entry] : candidates)
                entry.first->unlock();
        }
    } unlockAll{candidates};
    uint64_t sum = 0;
    for (auto& [name, table] : tables_) {
        Lock<detail::TableMutex> tableLock(table->lock_, std::try_to_lock);
        if (!tableLock.owns_lock()) {
            grown_.store(true, std::memory_order_release);
            continue;
        }
        sum += table->collectEvictable(candidates);
        tableLocks.push_back(std::move(tableLock));
    }
    for (auto& [stamp, entry] : candidates) {
        if (sum <= lowMark_) break;
        act(*entry.first);
        sum -= entry.second;
    }
}

void CDatabase_::setErrorStream(std::ostream& stream) {
    std::lock_guard lock(mutex_);
    errorStream_ = &stream;
}

void CDatabase_::setSaveCompanion_(std::function<bool()> changed,
                                   std::function<std::function<void()>()> take) {
    std::lock_guard lock(mutex_);
    companionChanged_ = std::move(changed);
    companionTake_ = std::move(take);
}

void CDatabase_::scheduleSave() {
    const uint64_t generation = saveGeneration_;
    queue_->add([this, generation] { runSave_(generation); }, saveInterval_.load(std::memory_order_acquire));
}

void CDatabase_::runSave_(uint64_t generation) {
    saveGate_.enterSave();
    struct Leave {
        detail::SaveGate& gate;
        ~Leave() { gate.leaveSave(); }
    } leave{saveGate_};
    std::lock_guard lock(mutex_);
    if (shutDown_.load(std::memory_order_acquire) || generation != saveGeneration_) return;
    // A save with nothing to write would take every table lock and flush the same record again.
    try {
        if (!saved_()) save_(nullptr, SaveLocks::releasedWhileSyncing);
    } catch (const std::exception& e) {
        detail::reportError(errorStream_, "database save failed: ", e);
    }
    if (!shutDown_.load(std::memory_order_acquire) && generation == saveGeneration_) scheduleSave();
}

bool CDatabase_::saved_() const {
    if (recordUnsettled_ || recordedMemoryLimit_ != memoryLimit_) return false;
    if (companionChanged_ && companionChanged_()) return false;
    for (const auto& [name, table] : tables_)
        if (!table->clean()) return false;
    return true;
}

void CDatabase_::lockEveryTable_(std::vector<CTableBase_*>& locked) {
    // Every table lock at once, never waiting while holding some of them. While the save claims the
    // tables no new reader starts, so the readers of the moment drain within their turn.
    auto claimAll = [&](bool claim) {
        for (auto& [name, table] : tables_)
            claim ? table->lock_.claim() : table->lock_.unclaim();
    };
    while (!tables_.empty()) {
        claimAll(true);
        for (int attempt = 0; attempt < detail::kSaveClaimTries; ++attempt) {
            for (auto& [name, table] : tables_) {
                if (!table->lock_.try_lock()) break;
                locked.push_back(table.get());
            }
            if (locked.size() == tables_.size()) break;
            for (CTableBase_* table : locked)
                table->lock_.unlock();
            locked.clear();
            std::this_thread::sleep_for(detail::kSaveRetryPause);
        }
        claimAll(false);
        if (locked.size() == tables_.size()) return;
        std::this_thread::sleep_for(detail::kSaveRetryPause);
    }
}

void CDatabase_::save_(CTableBase_* keep, SaveLocks locks) {
    std::vector<CTableBase_*> locked;
    locked.reserve(tables_.size());
    auto unlockAll = [&](bool keeping) {
        for (CTableBase_* table : locked)
            if (!keeping || table != keep) table->lock_.unlock();
        locked.clear();
    };
    lockEveryTable_(locked);
    const uint64_t limit = recordedMemoryLimit_;
    // The new record took the place of the one before, which a failure must then put back.
    bool recordRenamed = false;
    detail::StagedFiles files(memoryLimit_ / detail::kStagedCopyShareOfLimit);
    try {
        // Taken while no commit runs: it covers everything that the tables' files of this save hold.
        const std::function<void()> writeCompanion = companionTake_ ? companionTake_() : nullptr;
        settleRecord_();
        if (singleCommitPoint_) {
            for (CTableBase_* table : locked)
                table->prepareSave(files);
            // What the save writes from here on was staged, written or copied: commits may go on while it
            // reaches the disk. No page is written or freed meanwhile, since an eviction pass waits for
            // the database mutex and a full data page keeps its buffer.
            if (locks == SaveLocks::releasedWhileSyncing) {
                committingStaged_.store(true, std::memory_order_release);
                unlockAll(false);
            }
            files.commit();
            if (writeCompanion) writeCompanion();
            recordedMemoryLimit_ = memoryLimit_;
            writeRecord_(nullptr, nullptr, &recordRenamed);
            for (auto& [name, table] : tables_)
                table->finishSave();
        } else {
            for (CTableBase_* table : locked) {
                table->prepareSave(files);
                files.commit();
                writeRecord_(nullptr, nullptr, &recordRenamed);
                table->finishSave();
            }
            if (writeCompanion) writeCompanion();
            recordedMemoryLimit_ = memoryLimit_;
            writeRecord_();
        }
    } catch (...) {
        // The record on disk names the last finished save again, also after a write that failed once
        // its rename was done. Where that record cannot be written back, the new one may be on disk.
        // What did not reach its path is marked unsaved again under the table locks.
        if (locked.empty()) lockEveryTable_(locked);
        files.restoreUncommitted();
        for (CTableBase_* table : locked)
            table->abandonSave();
        committingStaged_.store(false, std::memory_order_release);
        recordedMemoryLimit_ = limit;
        const bool restored = restoreRecord_();
        unlockAll(false);
        if (restored || !recordRenamed) throw;
        recordUnsettled_ = true;
        try {
            throw;
        } catch (const std::exception& e) {
            throw CError(std::string("save failed, the new save may be in place: ") + e.what());
        }
    }
    committingStaged_.store(false, std::memory_order_release);
    unlockAll(true);
}

void CDatabase_::saveMeta_() {
    writeRecord_();
}

void CDatabase_::writeRecord_(const CTableBase_* leaving, const std::pair<cstr, cstr>* renaming,
                              bool* renamed) {
    cvar::map_t tables;
    for (const auto& [name, table] : tables_) {
        if (table.get() == leaving) continue;
        cvar::map_t entry;
        entry.emplace(cstr(kBitsKey), cvar(int64_t(table->rowIdBits())));
        entry.emplace(cstr(kSerialKey), cvar(int64_t(table->recordSerial())));
        cstr key = name;
        if (renaming && renaming->first == name) {
            entry.emplace(cstr(kRenamedFromKey), cvar(name));
            key = renaming->second;
        }
        tables.emplace(key, cvar(std::move(entry)));
    }
    cvar::map_t meta;
    meta.emplace(cstr(kLimitKey), cvar(int64_t(recordedMemoryLimit_)));
    meta.emplace(cstr(kTablesKey), cvar(std::move(tables)));
    detail::writeMeta(cvar(std::move(meta)), metaPath_, renamed);
    recordUnsettled_ = false;
}

bool CDatabase_::restoreRecord_() noexcept {
    try {
        writeRecord_();
        return true;
    } catch (...) {
        return false;
    }
}

void CDatabase_::settleRecord_() {
    if (recordUnsettled_) writeRecord_();
}

void CDatabase_::checkTableName_(const cstr& name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != cstr::npos)
        throw CError("invalid table name: " + name);
}

std::unique_lock<std::timed_mutex> CDatabase_::lockOpen_() {
    std::unique_lock lock(mutex_);
    if (shutDown_.load(std::memory_order_acquire)) throw CError("database is shut down");
    return lock;
}

bool CDatabase_::exists_(const cstr& name, bool rowId32) {
    std::shared_lock registry(registryMutex_);
    if (shutDown_.load(std::memory_order_acquire)) throw CError("database is shut down");
    checkTableName_(name);
    return detail::pathExists(path_ + "/" + name + (rowId32 ? ".table32" : ".table64"));
}

template <class K> CTable_<K>* CDatabase_::createTable_(const cstr& name) {
    auto lock = lockOpen_();
    checkTableName_(name);
    if (tables_.count(name)) throw CError("table exists: " + name);
    // The table is made whole under a staging name and then renamed into place, so that a crash never
    // leaves a half-made table directory.
    const std::string path = path_ + "/" + name + suffixOf<K>();
    if (detail::pathExists(path)) throw CError("table path exists: " + path);
    const std::string staging = path + detail::kPendingSuffix;
    detail::removeTree(*this, staging);
    try {
        CTable_<K>(this, staging, true);
        detail::renamePath(staging, path);
    } catch (...) {
        try {
            detail::removeTree(*this, staging);
        } catch (...) {
        }
        throw;
    }
    auto table = std::make_unique<CTable_<K>>(this, path, false);
    // A new table is written again by the first save, like every table that was never saved.
    table->clean_ = false;
    CTable_<K>* made = table.get();
    const auto it = [&] {
        std::lock_guard registry(registryMutex_);
        return tables_.emplace(name, std::move(table)).first;
    }();
    // The record naming the table commits its creation.
    try {
        writeRecord_();
    } catch (...) {
        {
            std::lock_guard registry(registryMutex_);
            tables_.erase(it);
        }
        // A record that may name the table keeps its directory; the next open removes it otherwise.
        if (!restoreRecord_()) {
            recordUnsettled_ = true;
        } else {
            try {
                detail::removeTree(*this, path);
            } catch (...) {
            }
        }
        throw;
    }
    return made;
}

// Lookups hold the registry mutex only: a walk's callback may look a table up while a save holds the
// database mutex and waits for that walk to end.
template <class K> CTable_<K>* CDatabase_::getTable_(const cstr& name) {
    std::shared_lock registry(registryMutex_);
    if (shutDown_.load(std::memory_order_acquire)) throw CError("database is shut down");
    checkTableName_(name);
    const auto it = tables_.find(name);
    if (it == tables_.end()) throw CError("invalid table: " + name);
    auto* table = dynamic_cast<CTable_<K>*>(it->second.get());
    if (!table) throw CError("table row-ID width mismatch: " + name);
    return table;
}

bool CDatabase_::lockSharedIfRegistered_(CTableBase_* table, uint64_t identity) {
    {
        std::shared_lock registry(registryMutex_);
        if (shutDown_.load(std::memory_order_acquire)) throw CError("database is shutting down");
        bool registered = false;
        for (const auto& [name, held] : tables_)
            registered = registered || (held.get() == table && held->identity_ == identity);
        if (!registered) return false;
        table->entering_.fetch_add(1, std::memory_order_acq_rel);
    }
    // The database mutex is not held while the lock is awaited: whoever holds the table may need it.
    table->lock_.lock_shared();
    const bool retired = table->retired_.load(std::memory_order_acquire);
    if (retired) table->lock_.unlock_shared();
    table->entering_.fetch_sub(1, std::memory_order_acq_rel);
    return !retired;
}

void CDatabase_::retire_(CTableBase_& table) noexcept {
    table.retired_.store(true, std::memory_order_release);
}

void CDatabase_::awaitEntering_(const CTableBase_& table) noexcept {
    while (table.entering_.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void CDatabase_::eraseTable(const cstr& name) {
    auto lock = lockOpen_();
    checkTableName_(name);
    const auto it = tables_.find(name);
    if (it == tables_.end()) return;
    std::unique_lock tableLock(it->second->lock_);
    // Renamed out of the way first: a crash during the removal leaves a staged directory, not a table.
    // The record without the table commits the erasure; until then an open puts the directory back.
    const std::string staging = it->second->path() + detail::kPendingSuffix;
    detail::removeTree(*this, staging);
    detail::renamePath(it->second->path(), staging);
    try {
        writeRecord_(it->second.get());
    } catch (...) {
        restoreRecord_();
        try {
            detail::renamePath(staging, it->second->path());
        } catch (...) {
        }
        throw;
    }
    std::unique_ptr<CTableBase_> table;
    {
        std::lock_guard registry(registryMutex_);
        table = std::move(it->second);
        tables_.erase(it);
    }
    retire_(*table);
    tableLock.unlock();
    awaitEntering_(*table);
    table.reset();
    // What is left of a failed removal goes at the next open.
    detail::removeTree(*this, staging);
}

template <class K> void CDatabase_::renameTable(const cstr& from, const cstr& to) {
    auto lock = lockOpen_();
    checkTableName_(from);
    checkTableName_(to);
    if (tables_.count(to)) throw CError("table exists: " + to);
    const auto it = tables_.find(from);
    if (it == tables_.end()) throw CError("invalid table: " + from);
    if (!dynamic_cast<CTable_<K>*>(it->second.get())) throw CError("table row-ID width mismatch: " + from);
    // The table reopens from its directory, so the whole database is saved first; the save leaves the
    // table's lock held. Waiting for that lock alone and then for the others would wait while holding one.
    save_(it->second.get());
    std::unique_lock tableLock(it->second->lock_, std::adopt_lock);
    const std::string newPath = path_ + "/" + to + suffixOf<K>();
    const std::string oldPath = path_ + "/" + from + suffixOf<K>();
    if (detail::pathExists(newPath)) throw CError("table path exists: " + newPath);
    // The record naming the table under its new name commits the rename; an open finishes the rename
    // of the directory if it did not happen.
    const std::pair<cstr, cstr> renaming{from, to};
    try {
        writeRecord_(nullptr, &renaming);
        detail::renamePath(oldPath, newPath);
    } catch (...) {
        restoreRecord_();
        throw;
    }
    std::unique_ptr<CTableBase_> reopened;
    try {
        RenameBack renameBackOnError_{newPath, oldPath};
        reopened = std::make_unique<CTable_<K>>(this, newPath, false, it->second->recordSerial());
        renameBackOnError_.armed = false;
    } catch (...) {
        // The directory is back under its old name: the record names it so again.
        restoreRecord_();
        throw;
    }
    std::unique_ptr<CTableBase_> old;
    {
        std::lock_guard registry(registryMutex_);
        old = std::move(it->second);
        tables_.emplace(to, std::move(reopened));
        tables_.erase(it);
    }
    retire_(*old);
    tableLock.unlock();
    awaitEntering_(*old);
    old.reset();
}

template CTable_<unsigned int>* CDatabase_::createTable_<unsigned int>(const cstr&);
template CTable_<unsigned long long>* CDatabase_::createTable_<unsigned long long>(const cstr&);
template CTable_<unsigned int>* CDatabase_::getTable_<unsigned int>(const cstr&);
template CTable_<unsigned long long>* CDatabase_::getTable_<unsigned long long>(const cstr&);
template void CDatabase_::renameTable<unsigned int>(const cstr&, const cstr&);
template void CDatabase_::renameTable<unsigned long long>(const cstr&, const cstr&);

} // namespace vx
