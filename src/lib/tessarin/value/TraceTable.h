// Layout of the registry that keeps the stack of every live error, keyed by the error's address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "vx/CError.h"

namespace vx::detail {

struct TraceTable {
    static constexpr size_t BucketCount = 64;

    struct Entry {
        const void* key;
        TraceRecord record;
        Entry* next;
    };
    // Each list has its own lock, so errors made on different threads rarely contend.
    struct Bucket {
        std::mutex mutex;
        Entry* head = nullptr;
    };

    Bucket buckets[BucketCount];

    // Errors are at least 8-byte aligned, so the low three bits carry no information.
    static size_t bucketOf(const void* key) noexcept {
        return (reinterpret_cast<uintptr_t>(key) >> 3) % BucketCount;
    }
    Bucket& bucketFor(const void* key) noexcept { return buckets[bucketOf(key)]; }
};

} // namespace vx::detail
