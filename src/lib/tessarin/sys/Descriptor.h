// An open file descriptor that is closed on every way out, and the write loop of the file services.
#pragma once

#include <cstdint>

#include "vx/cLimits.h"
#include "vx/cstr.h"

namespace vx::rk {

class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Closes quietly: this is the path of an error already on its way.
    ~Descriptor();

    int get() const noexcept { return fd_; }
    // Closes now; a failure throws "close file" naming `path`. The descriptor counts as closed either way.
    void close(const cstr& path);

private:
    int fd_;
};

// The largest single write call.
inline constexpr uint64_t kMaxWriteCall = cMaxWriteCall;

// Writes all bytes in calls of at most kMaxWriteCall, repeating interrupted calls; failures throw "write
// file" naming `path` (a call that writes nothing counts as an input/output error).
void writeAll(int fd, const uint8_t* data, uint64_t size, const cstr& path);

} // namespace vx::rk
