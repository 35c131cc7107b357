// A run of deliveries: the values one work turn hands to its messenger's delegate one after another,
// from one read, before it writes or reads the socket again. A delegate may put work off to the end of
// the run, where it is done once for all the values (one lookup, one take of a lock). The end still
// comes under the messenger's delegate mutex, so the delegate cannot be detached or destroyed before
// its put-off work is done.
#pragma once

#include <cstdint>
#include <vector>

namespace vx::rk {

class DeliveryRun {
public:
    using Finish = void (*)(void* context) noexcept;

    DeliveryRun() = default;
    DeliveryRun(const DeliveryRun&) = delete;
    DeliveryRun& operator=(const DeliveryRun&) = delete;

    // Opens the run on this thread, inside any run open there already.
    void open() noexcept;
    // Closes it and calls what was put off to it, in the order it was put off.
    void close() noexcept;

    // Puts `finish(context)` off to the end of the run open on this thread, once however often it is
    // asked for; false (nothing kept) when no run is open. Throws only when memory runs out.
    static bool defer(void* context, Finish finish);
    // A number naming the run open on this thread, never used twice by the thread; 0 when none is open.
    static uint64_t current() noexcept;

private:
    struct Deferred {
        void* context;
        Finish finish;
    };
    std::vector<Deferred> deferred_;
    DeliveryRun* enclosing_ = nullptr;
    uint64_t number_ = 0;
    static thread_local DeliveryRun* open_;
    static thread_local uint64_t last_;
};

} // namespace vx::rk
