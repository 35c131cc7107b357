// The readiness that the descriptor worker hands out after one wait: the work turns its deliveries
// would post one by one go to their pools together once every event of the wait is delivered, so that
// no woken pool thread waits on a lock the descriptor worker still holds. A post runs after its
// delivery has ended, so it must itself find out whether its target is still there.
#pragma once

#include <functional>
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

private:
    std::vector<std::function<void()>> posts_;
    ReadinessBatch* const enclosing_;
    static thread_local ReadinessBatch* open_;
};

} // namespace vx::rk
