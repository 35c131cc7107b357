// The gate between the periodic save and changes that commit several tables one after another: a change
// holds it shared for all its commits, the save exclusively, so the save finds such a change whole or
// not begun. A save that waits keeps new changes out, so changes that follow each other closely do not
// put the save off for ever. A change holds no table lock when it enters; a thread holds one at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vx::detail {

class SaveGate {
public:
    void enterChange() {
        std::unique_lock lock(mutex_);
        open_.wait(lock, [&] { return !saving_ && savesWaiting_ == 0; });
        ++changes_;
    }
    void leaveChange() {
        std::lock_guard lock(mutex_);
        if (--changes_ == 0) open_.notify_all();
    }
    void enterSave() {
        std::unique_lock lock(mutex_);
        ++savesWaiting_;
        open_.wait(lock, [&] { return !saving_ && changes_ == 0; });
        --savesWaiting_;
        saving_ = true;
    }
    void leaveSave() {
        std::lock_guard lock(mutex_);
        saving_ = false;
        open_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    uint64_t changes_ = 0;
    uint64_t savesWaiting_ = 0;
    bool saving_ = false;
};

} // namespace vx::detail
