// The directory of one run's logs: "run-" and eight random characters below the log path, made
// exclusively and readable by its owner only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

namespace skein {

// Random characters after "run-", and names tried before the directory is given up.
inline constexpr size_t kRunNameRandomCharacters = 8;
inline constexpr int kRunDirectoryAttempts = 100;

// Fills the bytes with random ones; the kernel's random source unless a test gives another.
using RandomBytes = std::function<void(unsigned char* bytes, size_t count)>;
void systemRandomBytes(unsigned char* bytes, size_t count);

// Creates `root`/"run-XXXXXXXX" with each X one of [A-Za-z0-9] (mode 0700, never an existing
// directory) and returns its path. Throws "cannot create run log directory: " and the template.
std::filesystem::path createRunDirectory(const std::filesystem::path& root,
                                         const RandomBytes& random = systemRandomBytes);

} // namespace skein
