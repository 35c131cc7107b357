// The table lock: shared for reading, exclusive for writing, saving and eviction. A writer that waits is
// not overtaken by readers that come after it, so commits keep pace with readers that never pause. A
// read inside a read never waits for a writer that only waits: a thread that already holds any table
// lock shared (a walk whose callback reads the same table or another one) takes a lock shared as soon as
// no writer holds it. A claim (the save's) holds new readers back without taking the lock.
//
// Why no cycle of waiting threads can form: a thread that holds nothing is in no cycle, since nobody
// waits for it. A thread that holds a table lock shared waits only for a writer that holds the other lock
// exclusively, never for one that waits. A thread that holds a lock exclusively (a commit, an eviction
// pass, a save) never waits for another table lock: a commit holds one table, and the save and the
// eviction pass take every further lock with try_lock. So every chain of waiting ends at a thread that
// runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vx::detail {

class TableMutex {
public:
    TableMutex() = default;
    // Waits for the unlocks still waking their waiters.
    ~TableMutex();
    TableMutex(const TableMutex&) = delete;
    TableMutex& operator=(const TableMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

    // While claimed, readers that hold no table lock shared wait; writers are not affected.
    void claim();
    void unclaim();

private:
    // The state word: the readers in the low bits, the writer bit, and above it the writers that wait
    // and the claims. Uncontended reads and writes change it with one atomic operation each.
    static constexpr uint64_t kReaderMask = 0xffffffffu;
    static constexpr uint64_t kWriter = uint64_t(1) << 32;
    static constexpr uint64_t kWaiting = uint64_t(1) << 33;

    // Takes the lock shared when the state lets this thread in; `nested` when it holds another.
    bool tryShared_(bool nested) noexcept;
    bool tryExclusive_() noexcept;
    // Takes `change` off the state word and wakes the threads that wait on the condition variables.
    // The thread that takes the lock next may destroy the object (a table dropped as its last reader
    // leaves) while this one still wakes: `leaving_` counts such threads, and the destructor waits for
    // them.
    void wakeAfter_(uint64_t change) noexcept;

    std::atomic<uint64_t> state_{0};
    std::atomic<uint32_t> leaving_{0};
    std::mutex mutex_;
    std::condition_variable readersWake_;
    std::condition_variable writersWake_;
};

} // namespace vx::detail
