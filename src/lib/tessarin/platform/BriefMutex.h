// A mutex for stretches of a few hundred instructions that several threads take at a high rate: a
// thread that finds it held tries again for a moment before it sleeps, as the holder is about to leave.
#pragma once

#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vx::detail {

// Takes `mutex`, trying it for a moment before blocking on it.
template <class Mutex> void lockBriefly(Mutex& mutex) {
    constexpr int kTries = 64;
    for (int i = 0; i < kTries; ++i) {
        if (mutex.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }
    mutex.lock();
}

// Holds a mutex for a scope, taken as lockBriefly takes it.
template <class Mutex> class BriefLock {
public:
    explicit BriefLock(Mutex& mutex) : mutex_(mutex) { lockBriefly(mutex_); }
    BriefLock(const BriefLock&) = delete;
    BriefLock& operator=(const BriefLock&) = delete;
    ~BriefLock() { mutex_.unlock(); }

private:
    Mutex& mutex_;
};

class BriefMutex {
public:
    void lock() { lockBriefly(mutex_); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

} // namespace vx::detail
