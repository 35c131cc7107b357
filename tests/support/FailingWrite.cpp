/*
 * Finds the preload library beside the running test executable, through the /proc/self/exe link,
 * and writes a bash login profile exporting its path together with the suffix and byte limit it
 * reads.
 */
#include "support/FailingWrite.h"

#include <filesystem>

#include "support/TempDir.h"

namespace vx::test {

std::string failingWriteLibrary() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
            "libtessarin_test_failing_write.so")
        .string();
}

void writeFailingWriteProfile(const std::string& home, const std::string& suffix, uint64_t bytes) {
    writeFile(home + "/.bash_profile",
              "export LD_PRELOAD='" + failingWriteLibrary() + "'\nexport TESSARIN_FAIL_WRITE_SUFFIX='" +
                  suffix + "'\nexport TESSARIN_FAIL_WRITE_AFTER=" + std::to_string(bytes) + "\n");
}

} // namespace vx::test
