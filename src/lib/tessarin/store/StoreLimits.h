// The limits and fixed figures of the table store, in one place.
#pragma once

#include <chrono>
#include <cstdint>

namespace vx::detail {

inline constexpr uint64_t kMebibyte = 1048576;
// Memory limits are whole mebibytes from 1 to 2^44 - 1, so that the limit in bytes fits 64 bits.
inline constexpr uint64_t kMaxMemoryLimitMiB = (uint64_t(1) << 44) - 1;
inline constexpr uint64_t kDefaultMemoryLimitMiB = 1024;
// One eviction pass per this many mebibytes of limit, counted in operations.
inline constexpr uint64_t kMiBPerEvictPeriod = 160;

inline constexpr double kMaxSaveInterval = 1000000000.0;
// The periodic save of the components that own a database and give their user no save of their own
// (the SQL engine, the entity and movie stores, the script database): what they commit is on disk
// within about this many seconds plus the length of one save.
inline constexpr double kKeepSavedInterval = 1.0;
// How long a save waits before it tries to take every table lock again.
inline constexpr std::chrono::nanoseconds kSaveRetryPause{100000};
// A save holds new readers of every table back for at most this many tries; then it lets them in for one
// pause and claims again.
inline constexpr int kSaveClaimTries = 200;
// A save commits the files it has staged once this many wait open, so that it keeps few descriptors
// open. Page and data files it copies into memory, to write once the table locks are released, up to
// this share of the memory limit; the rest it writes while it holds them.
inline constexpr uint64_t kStagedFileLimit = 64;
inline constexpr uint64_t kStagedCopyShareOfLimit = 8;
// The timed queue's wait when nothing is queued, in seconds.
inline constexpr double kIdleQueueWait = 1000000000.0;

// A data page stops taking rows at 16 MiB less 1 KiB; its ids are below 2^31, its size fits 32 bits.
inline constexpr uint32_t kDataPageCapacity = 16776192;
inline constexpr uint64_t kDataIdLimit = uint64_t(1) << 31;
inline constexpr uint64_t kMaxDataFileSize = 4294967295;
// A data page's buffer grows fourfold as its rows come, up to its capacity and this much more for the row
// that fills it; the room is reserved, not written.
inline constexpr uint64_t kDataPageGrowth = 4;
inline constexpr uint64_t kDataPageSlack = 65536;
// A read of a data page that is not loaded loads it whole only while loaded data pages take at most a
// quarter of the memory limit; otherwise it reads the row's bytes, first in a window of 1 KiB, which
// grows sixteenfold until the row fits.
inline constexpr uint64_t kDataShareOfLimit = 4;
inline constexpr uint64_t kColdReadWindow = 1024;
inline constexpr uint64_t kColdReadGrowth = 16;

// Index pages: chunks of 2048 records, at most 16 MiB of record slots per page.
inline constexpr uint32_t kChunkRecords = 2048;
inline constexpr uint64_t kPageRecordBytes = 16777216;
// A row-id lookup loads a data-index page whole only when its record slots take at most half the memory
// limit; otherwise it reads the one record from the page file.
inline constexpr uint64_t kIndexPageShareOfLimit = 2;

// Row ids of 64-bit tables stay below 2^63: the data index uses the top bit of a location word.
inline constexpr uint64_t kRowId64Limit = uint64_t(1) << 63;

} // namespace vx::detail
