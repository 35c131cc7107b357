// Readiness of many descriptors for one waiting thread: an epoll set for the descriptors and an eventfd
// for wake-ups. Each registration is known by a token that the caller chooses and never reuses, so an
// event that was queued for a closed descriptor cannot reach a newer registration of the same number.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <system_error>
#include <unordered_map>

namespace vx::detail {

enum class Direction : uint8_t { Read, Write };

// A failed system call of the event layer: its operation ("kqueue", "wait for descriptors", ...) and
// error number, which the messaging layer turns into its own socket error.
class EventLoopError : public std::system_error {
public:
    EventLoopError(const char* operation, int error)
        : std::system_error(error, std::generic_category(), operation), operation_(operation) {}
    const char* operation() const noexcept { return operation_; }

private:
    const char* operation_;
};

struct ReadyEvent {
    uint64_t token = 0;
    bool readable = false;
    bool writable = false;
};

class EventLoop {
public:
    // Reported for a wake-up; never a registration's token.
    static constexpr uint64_t kWakeToken = 0;
    // Most events one wait returns.
    static constexpr size_t kMaxEvents = 256;

    // Throws EventLoopError "kqueue" when the set cannot be made and "kqueue wake event" when the wake
    // event cannot; both descriptors are close-on-exec from the start.
    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    ~EventLoop();

    // The control calls return 0 or the system error number, so callers word their own errors.
    // Registers `fd` under `token`, with read and write readiness wanted as given.
    [[nodiscard]] int add(int fd, uint64_t token, bool read, bool write);
    // Switches one direction of a registration on or off; ENOENT for an unknown token.
    [[nodiscard]] int enable(uint64_t token, Direction direction, bool on);
    // Forgets a registration. A descriptor that is already closed is no error.
    [[nodiscard]] int remove(uint64_t token);

    // Makes a waiting (or the next) wait return with a kWakeToken event. Wake-ups that come before the
    // waiter runs are reported once.
    void wake() noexcept;

    // Waits up to `timeoutMs` milliseconds (-1: without limit) and stores what is ready in `out`;
    // returns the count. Write readiness is one-shot: a registration reported writable has its write
    // direction switched off. Hang-up and error reach the owner as readable or writable, as it wants.
    // Failures throw EventLoopError: "wait for descriptors", or "disable writable notification".
    size_t wait(std::span<ReadyEvent> out, int timeoutMs);

private:
    struct Entry {
        int fd;
        bool read;
        bool write;
        bool inSet; // epoll reports hang-up and error even with no interest: wait takes such an idle fd out
    };
    static uint32_t interest_(const Entry& entry) noexcept;
    // Brings the epoll set in line with what `entry` wants, or takes the descriptor out of it when
    // `leave`. Callers apply a changed copy and keep it only on success.
    int apply_(uint64_t token, Entry& entry, bool leave = false);

    std::mutex mutex_;
    std::unordered_map<uint64_t, Entry> entries_;
    int epoll_ = -1;
    int wake_ = -1;
};

} // namespace vx::detail
