// Test support: a login profile that preloads the failing-write library (FailingWrite.c) into the
// programs its shell starts, so that an encoder's writes to one film fail as on a full disk.
#pragma once

#include <cstdint>
#include <string>

namespace vx::test {

// The library, built beside the test programs.
std::string failingWriteLibrary();

// Writes `home`/.bash_profile so that programs started by a login shell with that HOME have their writes
// to the file whose path ends with `suffix` stop after `bytes` bytes (then ENOSPC).
void writeFailingWriteProfile(const std::string& home, const std::string& suffix, uint64_t bytes);

} // namespace vx::test
