// The files of a save staged and then committed: each takes its path in the order staged, those copied
// into memory as well as those written when staged; after a failed flush the earlier files are in place,
// the later ones nowhere, and only those are marked unsaved again.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "store/StagedFiles.h"
#include "store/StoreLimits.h"
#include "store/StoreSupport.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Fails the flush of the chosen file (counted from 0) with EIO.
int syncToFail = -1;
int syncsSeen = 0;
int failChosenSync(rk::FileStep step) {
    return step == rk::FileStep::sync && syncsSeen++ == syncToFail ? EIO : 0;
}

std::string contentOf(int i) {
    return "file " + std::to_string(i);
}

// Stages `count` files in `dir`, the even ones written at once and the odd ones copied within `copyRoom`;
// `restored` collects the files marked unsaved again.
void stageFiles(detail::StagedFiles& files, const std::string& dir, int count, std::vector<int>& restored) {
    for (int i = 0; i < count; ++i) {
        const std::string path = dir + "/" + std::to_string(i);
        const std::string text = contentOf(i);
        auto restore = [&restored, i] { restored.push_back(i); };
        if (i % 2 == 0)
            files.stage(
                path, "failed to open: ", "failed to write: ",
                [&](rk::Replacement& file) { file.write(text.data(), text.size()); }, restore);
        else
            files.stageBytes(
                path, "failed to open: ", "failed to write: ", text.size(),
                [&](uint8_t* out) { text.copy(reinterpret_cast<char*>(out), text.size()); }, restore);
    }
}

TEST(StagedFilesTest, FilesTakeTheirPathsOnlyWhenCommitted) {
    for (const uint64_t copyRoom : {uint64_t(0), uint64_t(1) << 20}) {
        SCOPED_TRACE("copy room " + std::to_string(copyRoom));
        test::TempDir dir;
        std::vector<int> restored;
        {
            detail::StagedFiles files(copyRoom);
            stageFiles(files, dir.path().string(), 10, restored);
            for (int i = 0; i < 10; ++i)
                EXPECT_FALSE(fs::exists(dir.file(std::to_string(i)))) << i;
            files.commit();
        }
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(test::readFile(dir.file(std::to_string(i))), contentOf(i));
        EXPECT_TRUE(test::pendingBelow(dir.path().string()).empty());
        EXPECT_TRUE(restored.empty());
    }
}

// Past the limit of files waiting open, the earlier ones are committed at once, in order; copies wait.
TEST(StagedFilesTest, ManyFilesWaitingOpenAreCommittedEarly) {
    test::TempDir dir;
    std::vector<int> restored;
    const int count = int(detail::kStagedFileLimit) * 2 + 2;
    detail::StagedFiles files(uint64_t(1) << 20);
    stageFiles(files, dir.path().string(), count, restored);
    // Every file staged before the last early commit is in place; what came after waits.
    EXPECT_TRUE(fs::exists(dir.file("0")));
    EXPECT_FALSE(fs::exists(dir.file(std::to_string(count - 1))));
    files.commit();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(test::readFile(dir.file(std::to_string(i))), contentOf(i)) << i;
}

// A flush that fails: the files before it are in place, it and the later ones are not, and only those
// are marked unsaved; what was not committed leaves no pending file.
TEST(StagedFilesTest, FailedFlushRestoresOnlyTheFilesLeftOut) {
    for (const uint64_t copyRoom : {uint64_t(0), uint64_t(1) << 20}) {
        for (const int failing : {0, 3, 9}) {
            SCOPED_TRACE("copy room " + std::to_string(copyRoom) + ", flush " + std::to_string(failing));
            test::TempDir dir;
            std::vector<int> restored;
            {
                detail::StagedFiles files(copyRoom);
                stageFiles(files, dir.path().string(), 10, restored);
                syncToFail = failing;
                syncsSeen = 0;
                rk::fileFailureHook = failChosenSync;
                EXPECT_EQ(test::errorOf([&] { files.commit(); }),
                          "failed to write: " + dir.file(std::to_string(failing)) + ".pending");
                rk::fileFailureHook = nullptr;
                files.restoreUncommitted();
            }
            std::vector<int> left;
            for (int i = 0; i < 10; ++i) {
                EXPECT_EQ(fs::exists(dir.file(std::to_string(i))), i < failing) << i;
                if (i >= failing) left.push_back(i);
            }
            EXPECT_EQ(restored, left);
            EXPECT_TRUE(test::pendingBelow(dir.path().string()).empty());
        }
    }
}

} // namespace
} // namespace vx
