// The table lock: shared for reading, exclusive for writing, saving and eviction. A writer that waits is
// not overtaken by readers that come after it, so commits keep pace with readers that never pause; a
// thread that already reads the table may read it again (a nested walk) without waiting behind a writer
// that waits for that thread. A claim (the save's) holds new readers back without taking the lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vx::detail {

class TableMutex {
public:
    TableMutex() = default;
    TableMutex(const TableMutex&) = delete;
    TableMutex& operator=(const TableMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

    // While claimed, readers that do not already read the table wait; writers are not affected.
    void claim();
    void unclaim();

private:
    // How many shared holds the calling thread has on this mutex.
    uint32_t& heldByThisThread_();
    void release_(uint32_t& held) noexcept;

    std::mutex mutex_;
    std::condition_variable readersWake_;
    std::condition_variable writersWake_;
    uint32_t readers_ = 0;
    // Writers waiting for the lock and claims: while not zero, new readers wait.
    uint32_t waiting_ = 0;
    bool writer_ = false;
};

} // namespace vx::detail
