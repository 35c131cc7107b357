// The readiness that the descriptor worker hands out after one wait: the work turns its deliveries
// would post one by one go to their pools together once every event of the wait is delivered, so that
// no woken pool thread waits on a lock the descriptor worker still holds. The deliveries stay held
// until then: closing a descriptor of the batch waits for its posts, as it waits for a delivery.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vx::rk {

class ReadinessBatch {
public:
    // Opens a batch on this thread until the object goes, which posts what was deferred to it.
    ReadinessBatch() noexcept;
    ReadinessBatch(const ReadinessBatch&) = delete;
    ReadinessBatch& operator=(const ReadinessBatch&) = delete;
    ~ReadinessBatch();

    // Keeps `post` for the end of the batch open on this thread; false (and nothing kept) when none is
    // open. `post` must not throw.
    static bool defer(std::function<void()>&& post);
    // The batch open on this thread, or null.
    static ReadinessBatch* open() noexcept { return open_; }
    // Keeps a delivery held, and what it belongs to, until the posts are out.
    void hold(std::unique_lock<std::recursive_mutex>&& delivery, std::shared_ptr<void> owner);

private:
    struct Held {
        std::shared_ptr<void> owner;
        std::unique_lock<std::recursive_mutex> delivery;
    };
    std::vector<std::function<void()>> posts_;
    std::vector<Held> held_;
    ReadinessBatch* const enclosing_;
    static thread_local ReadinessBatch* open_;
};

} // namespace vx::rk
