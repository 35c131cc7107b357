// Reading a source file through the file layer: each failed step keeps the parser's message.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/File.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"
#include "vx/KXParser.h"

namespace vx {
namespace {

rk::FileStep failStep;
int failAtStep(rk::FileStep step) {
    return step == failStep ? EIO : 0;
}

template <class F> std::string failingAt(rk::FileStep step, F&& f) {
    failStep = step;
    rk::fileFailureHook = failAtStep;
    std::string message = errorOf(f);
    rk::fileFailureHook = nullptr;
    return message;
}

TEST(ParseFileFailureTest, EachStepKeepsItsMessage) {
    test::TempDir dir;
    const std::string path = dir.file("x.kvon");
    test::writeFile(path, "1");
    KVONParser k;
    EXPECT_EQ(failingAt(rk::FileStep::open, [&] { k.parseFile(path, false); }),
              "failed to open input file: " + path);
    EXPECT_EQ(failingAt(rk::FileStep::size, [&] { k.parseFile(path, false); }),
              "failed to read input file size: " + path);
    EXPECT_EQ(failingAt(rk::FileStep::read, [&] { k.parseFile(path, false); }),
              "failed to read input file: " + path);
    // A directory is refused as what it is, before its size is taken.
    const std::string directory = dir.path().string();
    EXPECT_EQ(errorOf([&] { k.parseFile(directory, false); }),
              "input file is not a regular file: " + directory);
    KXParser dialect;
    EXPECT_EQ(errorOf([&] { dialect.parseFile(directory); }),
              "input file is not a regular file: " + directory);
    EXPECT_EQ(k.parseFile(path, false), cvar(1));
}

} // namespace
} // namespace vx
