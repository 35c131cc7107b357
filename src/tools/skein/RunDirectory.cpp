// Run directories named from the kernel's random bytes, created with an exclusive mkdir.
#include "RunDirectory.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "vx/CError.h"

namespace skein {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Without the terminating NUL there are 62 characters. 256 / 62 * 62 is 248, so bytes 0 to 247 are
// used and each character has exactly four of them.
constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;
// Bytes at or above this would favour the first letters; they are drawn again.
constexpr unsigned kUnbiasedBytes = 256 / kAlphabetSize * kAlphabetSize;

// One draw of 16 bytes is usually enough for 8 characters, and spare bytes are dropped. The loop
// ends only if the source at some point gives bytes below 248, which a replacement source must do.
std::string randomName(const RandomBytes& random) {
    std::string name;
    unsigned char bytes[16];
    while (name.size() < kRunNameRandomCharacters) {
        random(bytes, sizeof bytes);
        for (const unsigned char b : bytes)
            if (b < kUnbiasedBytes && name.size() < kRunNameRandomCharacters)
                name += kAlphabet[b % kAlphabetSize];
    }
    return name;
}

} // namespace

void systemRandomBytes(unsigned char* bytes, size_t count) {
    while (count > 0) {
        // The call may be interrupted or return fewer bytes than asked for, so the loop goes on
        // from where it stopped.
        const ssize_t n = ::getrandom(bytes, count, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw vx::CError("cannot read random bytes");
        }
        bytes += n;
        count -= size_t(n);
    }
}

std::filesystem::path createRunDirectory(const std::filesystem::path& root, const RandomBytes& random) {
    const std::string templateText = (root / ("run-" + std::string(kRunNameRandomCharacters, 'X'))).string();
    for (int attempt = 0; attempt < kRunDirectoryAttempts; ++attempt) {
        const std::filesystem::path directory = root / ("run-" + randomName(random));
        // mkdir both tests and creates in one step, so two runs that draw the same name cannot
        // share a directory. The root must already exist.
        if (::mkdir(directory.c_str(), 0700) == 0) return directory;
        // Only a taken name is worth another draw; other errors, such as a missing root, would hit
        // every name.
        if (errno != EEXIST) break;
    }
    throw vx::CError("cannot create run log directory: " + vx::cstr(templateText));
}

} // namespace skein
