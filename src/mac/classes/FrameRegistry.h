// The live pixel buffers of the Draw and Plot objects, so that a Movie object can check a frame's size.
#pragma once

#include <cstdint>
#include <optional>

namespace vx::rk {

// Records the buffer at `address` with its byte count (replacing an earlier record there).
void recordFrameBuffer(const void* address, uint64_t bytes);
// Drops the record at `address`, if any.
void forgetFrameBuffer(const void* address) noexcept;
// The byte count recorded at `address`, or nothing when no live buffer starts there.
std::optional<uint64_t> frameBufferBytes(const void* address);

} // namespace vx::rk
