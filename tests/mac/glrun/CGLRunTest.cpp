/*
 * Runs small kernels through CGLRun and compares the host memory or the exact error text with what
 * is expected. A runner is built from a library path and a function name, is given host blocks and
 * a grid, and then goes through start and await, or through run for both. Failures are produced by
 * bad input or by armFailure, which makes a chosen step fail. The CGLRunFiles tests start a child
 * program instead, because the files the loader picks depend on the working directory and
 * environment of a process.
 */
#include "vx/CGLRun.h"
#include "mac/DeviceTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "gpu/Device.h"
#include "gpu/Faults.h"
#include "support/Child.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"
#include "vx/CError.h"

namespace vx {
namespace {

using rk::gpu::Step;

// Path of the test library without its ".metallib" ending. The runner appends the ending when it
// is absent; tests that copy the file itself must add it.
const std::string cKernels = TESSARIN_TEST_KERNELS;

class CGLRunTest : public ::vx::rk::gpu::test::DeviceTest {};

// Each row breaks one step of construction, so the message shows how far the constructor came. A
// missing file adds the loader's reason after the path, while an armed Library failure ends at the
// path.
TEST_F(CGLRunTest, ConstructionStepsFailWithTheirMessages) {
    struct Row {
        std::string path, function;
        // Step(~0u) marks a row that arms nothing and has to fail through its path or function
        // name alone.
        Step armed;
        std::string message;
    };
    const Row rows[] = {
        {cKernels, "add", Step::Device, "CGL: failed to initialize device"},
        {cKernels, "add", Step::CommandQueue, "CGL: failed to initialize command queue"},
        {cKernels, "add", Step::Library, "CGL: failed to load library: " + cKernels + ".metallib"},
        {cKernels + "2", "add", Step(~0u),
         "CGL: failed to load library: " + cKernels + "2.metallib: No such file or directory"},
        {cKernels, "add", Step::Function, "CGL: failed to find function: add"},
        {cKernels, "saxpy2", Step(~0u), "CGL: failed to find function: saxpy2"},
        {cKernels, "add", Step::ComputePipeline, "CGL: failed to create pipeline: add"},
        // The ending is used as it stands when present.
        {cKernels + ".metallib.metallib", "add", Step(~0u),
         "CGL: failed to load library: " + cKernels + ".metallib.metallib: No such file or directory"},
    };
    for (const Row& row : rows) {
        if (row.armed != Step(~0u)) rk::gpu::armFailure(row.armed);
        EXPECT_EQ(errorOf([&] { CGLRun run(row.path, row.function); }), row.message);
        // Without this, a failure that was armed but not reached would carry over into the next
        // row.
        rk::gpu::disarmAllFailures();
    }
    // With nothing armed the full file name is accepted too, so the ending is not added twice.
    // errorOf gives "<no error>" when the call returns normally.
    EXPECT_EQ(errorOf([&] { CGLRun run(cKernels + ".metallib", "add"); }), "<no error>");
}

// The file exists but is no shared object, so the error has to come from reading its content and
// not from a failed lookup.
TEST_F(CGLRunTest, LoadFailureTellsTheLoadersReason) {
    const test::TempDir dir;
    const std::string file = (dir.path() / "text.metallib").string();
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("not a shared object\n", out);
    // Closing flushes the text; before that the loader could still find an empty file.
    std::fclose(out);
    // The expected prefix holds the file name twice, once from the runner and once from dlerror().
    // What follows is the loader's own wording and is left unchecked.
    const std::string message = errorOf([&] { CGLRun run(file, "add"); });
    // dlerror() names the file and what is wrong with it.
    EXPECT_EQ(message.rfind("CGL: failed to load library: " + file + ": " + file + ": ", 0), 0u) << message;
}

TEST_F(CGLRunTest, AddsTwoArraysAndRunsAgainOnFreshCopies) {
    CGLRun run(cKernels, "add");
    // The sums start at 0.5, so an element still at -1 was not written back.
    std::vector<float> a(1000), b(1000), out(1000, -1);
    std::iota(a.begin(), a.end(), 0.0f);
    std::iota(b.begin(), b.end(), 0.5f);
    // Lengths are in bytes, and the order of the add calls gives the buffer index: the kernel
    // reads 0 and 1 and writes 2.
    run.add(a.data(), a.size() * 4);
    run.add(b.data(), b.size() * 4);
    run.add(out.data(), out.size() * 4);
    run.setGrid(1000, 1, 1);
    run.run();
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], a[i] + b[i]) << i;
    // The host blocks are read at every start.
    a.assign(1000, 1.0f);
    // Assigning the same number of elements keeps the vector's storage, so the pointer given to
    // add is still valid. Element 10 changes from 10 + 10.5 = 20.5 to 1 + 10.5 = 11.5.
    run.run();
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 1.0f + b[i]) << i;
}

TEST_F(CGLRunTest, LargeBlocksAreCopiedWholeBothWays) {
    // Blocks of several MiB are copied in slices; an odd length leaves a short last slice.
    const size_t n = (size_t(6) << 20) / 4 + 3;
    // n is 1572867 floats, 12 bytes more than 6 MiB. Values below 2^21 with a quarter added are
    // exact in a float, so the sums can be compared with ==.
    std::vector<float> a(n), b(n, 0.25f), out(n, -1);
    std::iota(a.begin(), a.end(), 0.0f);
    CGLRun run(cKernels, "add");
    run.add(a.data(), n * 4);
    run.add(b.data(), n * 4);
    run.add(out.data(), n * 4);
    run.setGrid(n, 1, 1);
    run.run();
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(out[i], a[i] + 0.25f) << i;
}

// The inspect kernel reports the bindings it was given. This fixes the order in which the runner
// appends its own buffers, on which kernels that use scratch memory or the log depend: memory, its
// size, log, its size, thread count.
TEST_F(CGLRunTest, TheKernelSeesTheRunnersBuffersAfterItsArguments) {
    CGLRun run(cKernels, "inspect");
    std::vector<uint64_t> seen(32, 7);
    run.add(seen.data(), seen.size() * 8);
    run.add(nullptr, 0); // a one-byte buffer
    // Memory and log sizes are per thread: 16 x 100 gives the 1600 bytes and 64 x 100 the 6400
    // bytes expected below.
    run.setMemory(16);
    run.setLog(64);
    run.setGrid(100, 1, 1);
    run.run();
    ASSERT_EQ(seen[0], 7u); // two arguments and five buffers of the runner
    // (length, first eight bytes, all zero) per binding from 1.
    auto binding = [&](int i) {
        // Binding i takes three values from index 1 + 3(i - 1), so binding 2 is seen[4] to
        // seen[6].
        return std::vector<uint64_t>(seen.begin() + 1 + 3 * (i - 1), seen.begin() + 4 + 3 * (i - 1));
    };
    EXPECT_EQ(binding(1), (std::vector<uint64_t>{1, 0, 1}));
    // Only the length of the scratch memory is checked here; its content is covered by
    // LogSlotsAndScratchMemory.
    EXPECT_EQ(binding(2)[0], 1600u); // scratch memory
    EXPECT_EQ(binding(3), (std::vector<uint64_t>{8, 1600, 0}));
    EXPECT_EQ(binding(4), (std::vector<uint64_t>{6400, 0, 1})); // the log, cleared
    EXPECT_EQ(binding(5), (std::vector<uint64_t>{8, 6400, 0}));
    EXPECT_EQ(binding(6), (std::vector<uint64_t>{8, 100, 0}));
}

TEST_F(CGLRunTest, EveryThreadRunsOnceWithItsPositions) {
    CGLRun run(cKernels, "positions");
    // No side is a multiple of the group's side (13 = 3 x 4 + 1, 5 = 2 x 2 + 1, 3 = 2 + 1), so the
    // last group on each axis is a partial one.
    const uint64_t w = 13, h = 5, d = 3;
    std::vector<uint32_t> out(w * h * d * 9), count(1);
    run.add(out.data(), out.size() * 4);
    run.add(count.data(), 4);
    run.setGrid(w, h, d);
    run.setThreadGroup(4, 2, 2);
    run.run();
    // The records alone would not show a thread that ran twice, since it would write the same
    // values again; the counter does.
    EXPECT_EQ(count[0], w * h * d);
    for (uint64_t z = 0; z < d; ++z)
        for (uint64_t y = 0; y < h; ++y)
            for (uint64_t x = 0; x < w; ++x) {
                // A record is nine values, found by linear index with x running fastest. Thread
                // (1, 2, 1) has index (1 x 5 + 2) x 13 + 1 = 92, so its record starts at 828 and
                // reads 1 2 1, 1 0 1, 0 1 0.
                const uint32_t* p = &out[((z * h + y) * w + x) * 9];
                const std::vector<uint32_t> got(p, p + 9);
                const std::vector<uint32_t> want = {uint32_t(x),     uint32_t(y),     uint32_t(z),
                                                    uint32_t(x % 4), uint32_t(y % 2), uint32_t(z % 2),
                                                    uint32_t(x / 4), uint32_t(y / 2), uint32_t(z / 2)};
                ASSERT_EQ(got, want) << x << "," << y << "," << z;
            }
    // An automatic group of a 10-wide grid is one group of 10.
    CGLRun automatic(cKernels, "positions");
    std::vector<uint32_t> ten(10 * 9), tenCount(1);
    automatic.add(ten.data(), ten.size() * 4);
    automatic.add(tenCount.data(), 4);
    automatic.setGrid(10, 1, 1);
    automatic.run();
    EXPECT_EQ(tenCount[0], 10u);
    for (uint32_t x = 0; x < 10; ++x)
        EXPECT_EQ(ten[x * 9 + 6], 0u) << x; // all in group 0
}

TEST_F(CGLRunTest, GridAndThreadGroupChecks) {
    struct Row {
        uint64_t grid[3], group[3];
        std::string message;
    };
    // The grid rows separate two limits: 65536 x 65536 is 2^32 threads, which is too many but
    // still a 64-bit number, while 2^32 x 2^32 does not fit 64 bits and is reported as an
    // overflow.
    const Row rows[] = {
        {{0, 1, 1}, {0, 1, 1}, "invalid Metal grid"}, // never set
        {{65536, 65536, 1}, {1, 1, 1}, "invalid Metal grid"},
        {{8, 0, 1}, {0, 1, 1}, "invalid Metal grid"},
        {{1ull << 32, 1ull << 32, 1}, {0, 1, 1}, "Metal dimensions overflow"},
        {{16, 1, 1}, {8, 0, 1}, "invalid Metal thread group"},
        {{16, 1, 1}, {1025, 1, 1}, "invalid Metal thread group"},
        {{16, 1, 1}, {64, 32, 1}, "invalid Metal thread group"}, // 2048 in total
        {{16, 1, 1}, {1, 1, 65}, "invalid Metal thread group"},  // depth above 64
        {{16, 1, 1}, {1ull << 40, 1ull << 40, 1}, "Metal dimensions overflow"},
        {{16, 1, 1}, {16, 64, 1}, ""},
    };
    for (const Row& row : rows) {
        CGLRun run(cKernels, "limited");
        // A zero width stands for a grid that was never set, so setGrid is skipped for that row.
        if (row.grid[0] != 0) run.setGrid(row.grid[0], row.grid[1], row.grid[2]);
        run.setThreadGroup(row.group[0], row.group[1], row.group[2]);
        // "limited" takes at most 8 threads in a group, so the accepted row runs "add" instead.
        // Its 16 x 64 group is exactly the maximum of 1024 and may be larger than the grid of 16
        // threads.
        if (row.message.empty()) {
            CGLRun plain(cKernels, "add");
            plain.setGrid(row.grid[0], row.grid[1], row.grid[2]);
            plain.setThreadGroup(row.group[0], row.group[1], row.group[2]);
            std::vector<float> x(16), y(16), z(16);
            plain.add(x.data(), 64), plain.add(y.data(), 64), plain.add(z.data(), 64);
            EXPECT_EQ(errorOf([&] { plain.run(); }), "<no error>");
            continue;
        }
        EXPECT_EQ(errorOf([&] { run.start(); }), row.message) << row.grid[0] << " " << row.group[0];
        // A failed preparation leaves the runner idle.
        EXPECT_EQ(errorOf([&] { run.await(); }), "no Metal command in progress");
    }
    // 2^32 - 1 threads pass the grid check (and fail on the scratch size instead).
    CGLRun big(cKernels, "limited");
    big.setGrid(65535, 65537, 1);
    // One MiB for each of the 2^32 - 1 threads is just under 2^52 bytes. That fits 64 bits, so the
    // buffer limit answers and not the overflow check.
    big.setMemory(1ull << 20);
    EXPECT_EQ(errorOf([&] { big.start(); }), "Metal buffer is too large");
}

// The library exports limited_maxTotalThreadsPerThreadgroup = 8 beside the kernel "limited". The
// kernel "add" has no such symbol and gets 1024.
TEST_F(CGLRunTest, TheKernelsOwnGroupLimitIsItsMaximum) {
    CGLRun limited(cKernels, "limited");
    EXPECT_EQ(limited.maxThreads(), 8u);
    limited.setGrid(100, 1, 1);
    limited.run(); // the automatic group is 8 wide
    limited.setThreadGroup(9, 1, 1);
    EXPECT_EQ(errorOf([&] { limited.start(); }), "invalid Metal thread group");
    EXPECT_EQ(CGLRun(cKernels, "add").maxThreads(), 1024u);
}

TEST_F(CGLRunTest, ArgumentAndBufferChecks) {
    rk::gpu::DeviceOptions options;
    options.maxBufferLength = 1000;
    // The device is created during construction, so the limit has to be set before the runner is
    // built.
    rk::gpu::setDefaultDeviceOptions(options);
    CGLRun run(cKernels, "add");
    EXPECT_EQ(errorOf([&] { run.add(nullptr, 4); }), "null Metal argument buffer");
    EXPECT_EQ(errorOf([&] { run.add(nullptr, 0); }), "<no error>");
    std::vector<char> block(1001);
    EXPECT_EQ(errorOf([&] { run.add(block.data(), 1001); }), "Metal buffer is too large");
    // The limit is inclusive: 1000 bytes pass where 1001 failed.
    EXPECT_EQ(errorOf([&] { run.add(block.data(), 1000); }), "<no error>");
    rk::gpu::armFailure(Step::Buffer);
    EXPECT_EQ(errorOf([&] { run.add(block.data(), 10); }), "failed to allocate Metal buffer");
    run.setGrid(10, 1, 1);
    // setMemory accepts the size, because the total depends on the grid and is only worked out at
    // start: 101 x 10 is over 1000.
    run.setMemory(101); // 1010 bytes
    EXPECT_EQ(errorOf([&] { run.start(); }), "Metal buffer is too large");
}

TEST_F(CGLRunTest, OneRunAtATime) {
    CGLRun run(cKernels, "add");
    std::vector<float> a(64, 1), b(64, 2), out(64);
    run.add(a.data(), 256), run.add(b.data(), 256), run.add(out.data(), 256);
    run.setGrid(64, 1, 1);
    run.setLog(4);
    EXPECT_EQ(errorOf([&] { run.await(); }), "no Metal command in progress");
    run.start();
    const std::string busy = "Metal command already in progress";
    // The runner counts as busy until await, even if the kernel has finished by now. The refusals
    // below therefore do not depend on timing.
    EXPECT_EQ(errorOf([&] { run.start(); }), busy);
    EXPECT_EQ(errorOf([&] { run.add(a.data(), 4); }), busy);
    EXPECT_EQ(errorOf([&] { run.clear(); }), busy);
    EXPECT_EQ(errorOf([&] { run.setGrid(1, 1, 1); }), busy);
    EXPECT_EQ(errorOf([&] { run.setThreadGroup(1, 1, 1); }), busy);
    EXPECT_EQ(errorOf([&] { run.setMemory(1); }), busy);
    EXPECT_EQ(errorOf([&] { run.setLog(1); }), busy);
    EXPECT_EQ(errorOf([&] { run.outputLog(0); }), busy);
    run.await(); // the first run completes
    // All 64 sums are there, so the refused setGrid(1, 1, 1) and clear had no effect on the run in
    // flight.
    EXPECT_EQ(out, std::vector<float>(64, 3));
    EXPECT_EQ(errorOf([&] { run.await(); }), "no Metal command in progress");
    // A runner destroyed while its run is in flight waits for it and copies nothing back.
    std::vector<float> late(64, -1);
    {
        // The blocks are declared outside this scope and outlive the runner, whose destructor has
        // to wait for the run.
        CGLRun other(cKernels, "add");
        other.add(a.data(), 256), other.add(b.data(), 256), other.add(late.data(), 256);
        other.setGrid(64, 1, 1);
        other.start();
    }
    // Results reach the host blocks in await; since it was not called, the -1 values stay.
    EXPECT_EQ(late, std::vector<float>(64, -1));
}

TEST_F(CGLRunTest, CommandCreationFailuresLeaveTheRunnerIdle) {
    CGLRun run(cKernels, "add");
    std::vector<float> a(8, 1), b(8, 1), out(8);
    run.add(a.data(), 32), run.add(b.data(), 32), run.add(out.data(), 32);
    run.setGrid(8, 1, 1);
    const std::pair<Step, std::string> rows[] = {
        {Step::CommandBuffer, "failed to create Metal command buffer"},
        {Step::ComputeEncoder, "failed to create Metal command encoder"},
    };
    for (const auto& [step, message] : rows) {
        // An armed failure is used up by the step it fails, so the next row and the final run are
        // not disturbed by it.
        rk::gpu::armFailure(step);
        EXPECT_EQ(errorOf([&] { run.start(); }), message);
        EXPECT_EQ(errorOf([&] { run.await(); }), "no Metal command in progress");
    }
    // Execution fails after the command was started, so start succeeds and await reports the
    // error. The output keeps its zeros, and the same runner then completes a run with its old
    // arguments.
    rk::gpu::armFailure(Step::Execution);
    run.start();
    EXPECT_EQ(errorOf([&] { run.await(); }).rfind("Metal command failed", 0), 0u);
    EXPECT_EQ(out, std::vector<float>(8, 0));
    run.run();
    EXPECT_EQ(out, std::vector<float>(8, 2));
}

TEST_F(CGLRunTest, AThrowingKernelFailsTheRunAndLeavesTheHostBlocks) {
    CGLRun run(cKernels, "fail");
    std::vector<float> data(32, 1.5f);
    run.add(data.data(), 128);
    run.setGrid(32, 1, 1);
    run.start();
    // The kernel's exception text is ": kernel gave up", and it follows "Metal command failed"
    // directly.
    EXPECT_EQ(errorOf([&] { run.await(); }), "Metal command failed: kernel gave up");
    // The kernel doubles its buffer before it throws, so 3 here would mean that a failed run was
    // copied back.
    EXPECT_EQ(data, std::vector<float>(32, 1.5f));
    // Idle again.
    EXPECT_EQ(errorOf([&] { run.await(); }), "no Metal command in progress");
}

TEST_F(CGLRunTest, LogSlotsAndScratchMemory) {
    CGLRun log(cKernels, "writeLog");
    log.setGrid(3, 1, 1);
    log.setLog(6); // "thread 0" cut to six bytes
    // Before the first run there is no log, so even thread 0 is refused.
    EXPECT_EQ(errorOf([&] { log.outputLog(0); }), "invalid Metal log thread");
    log.run();
    testing::internal::CaptureStdout();
    // The slot of thread 2 holds "thread" with no NUL after it, so the output has to stop at the
    // end of the slot.
    log.outputLog(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "thread");
    EXPECT_EQ(errorOf([&] { log.outputLog(3); }), "invalid Metal log thread");
    // Changing the log size drops the old log, and reading it fails until the next run.
    log.setLog(16);
    EXPECT_EQ(errorOf([&] { log.outputLog(0); }), "invalid Metal log thread");
    log.run();
    testing::internal::CaptureStdout();
    log.outputLog(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "thread 1"); // up to the first NUL
    log.setLog(0);
    log.run();
    testing::internal::CaptureStdout();
    log.outputLog(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The scratch memory keeps what the previous run left, until a setter prepares it again.
    CGLRun scratch(cKernels, "countRuns");
    std::vector<uint64_t> counts(4);
    scratch.add(counts.data(), 32);
    scratch.setGrid(4, 1, 1);
    // Each of the four threads has a slot of 8 bytes in which it counts its runs.
    scratch.setMemory(8);
    scratch.run();
    scratch.run();
    EXPECT_EQ(counts, std::vector<uint64_t>(4, 2));
    // Setting the same size again is enough to start from zeroed memory, so the count is 1 and not
    // 3.
    scratch.setMemory(8);
    scratch.run();
    EXPECT_EQ(counts, std::vector<uint64_t>(4, 1));
}

TEST_F(CGLRunTest, ClearDropsTheArguments) {
    CGLRun run(cKernels, "inspect");
    std::vector<uint64_t> first(32), second(32);
    run.add(first.data(), 256);
    run.add(second.data(), 256);
    // After clear the next block becomes buffer 0. If the old arguments had stayed, inspect would
    // have written into first.
    run.clear();
    run.add(second.data(), 256);
    run.setGrid(1, 1, 1);
    run.run();
    EXPECT_EQ(second[0], 6u); // one argument and the runner's five buffers
    EXPECT_EQ(first, std::vector<uint64_t>(32, 0));
}

// ---- the library as a program outside the test process finds it

namespace fs = std::filesystem;

// Quotes a word for the shell, so that spaces and dollar signs in a path are taken literally. The
// text itself must hold no single quote, which would end the quoting.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// The child program run in `directory` as its working directory, with `environment` before it.
std::string runChild(const fs::path& directory, const std::string& library,
                     const std::string& environment = "") {
    // The environment stands directly before the program and so applies to the child alone.
    // Standard error is joined in, so that messages of the loader also reach the compared text.
    return test::shellOutput("cd " + quoted(directory.string()) + " && " + environment + " " +
                             quoted(TESSARIN_GLRUN_CHILD) + " " + quoted(library) + " 2>&1");
}

// A library named like one of libtessarinmac's dependencies in the working directory is never loaded.
TEST(CGLRunFiles, ALibraryInTheWorkingDirectoryIsNotLoadedAsADependency) {
    const test::TempDir dir;
    for (const char* name :
         {"libembree3.so.3", "libpng16.so.16", "libfreetype.so.6", "libharfbuzz.so.0", "libfontconfig.so.1"})
        fs::copy_file(TESSARIN_PLANTED_LIBRARY, dir.path() / name);
    fs::copy_file(cKernels + ".metallib", dir.path() / "kernels.metallib");
    const std::string out = runChild(dir.path(), "kernels");
    EXPECT_EQ(out.substr(0, 2), "3 ") << out;
    // The planted library creates this file in the working directory as soon as it is loaded, even
    // if the sum came out right.
    EXPECT_FALSE(fs::exists(dir.path() / "planted-was-loaded"));
}

// A relative name is the working directory's file, in the build tree and installed.
TEST(CGLRunFiles, ARelativeNameIsFoundInTheWorkingDirectoryWhenInstalled) {
    const test::TempDir prefix, work;
    std::string log;
    for (const char* folder : {"src/lib/tessarin", "src/mac"})
        log += test::shellOutput("cmake --install " + quoted(std::string(TESSARIN_BUILD_DIR) + "/" + folder) +
                                 " --prefix " + quoted(prefix.path().string()) + " 2>&1");
    fs::path installed;
    for (const auto& e : fs::recursive_directory_iterator(prefix.path()))
        if (e.path().filename() == "libtessarinmac.so.0") installed = e.path();
    // The rows below are built from this path, so the test stops here and shows the output of
    // cmake when the install failed.
    ASSERT_FALSE(installed.empty()) << log;
    fs::create_directory(work.path() / "sub");
    fs::copy_file(cKernels + ".metallib", work.path() / "kernels.metallib");
    fs::copy_file(cKernels + ".metallib", work.path() / "sub" / "nested.metallib");
    // The loader searches this folder for the child's libtessarinmac. The path printed by the
    // child tells whether the installed copy or the one in the build tree ran.
    const std::string fromInstalled = "LD_LIBRARY_PATH=" + quoted(installed.parent_path().string());
    struct Row {
        std::string library, environment, expected;
    };
    const Row rows[] = {
        {"kernels", "", "3 " + std::string(TESSARIN_MAC_LIBRARY) + "\n"},
        {"kernels", fromInstalled, "3 " + installed.string() + "\n"},
        {"sub/nested", fromInstalled, "3 " + installed.string() + "\n"},
        {"absent", fromInstalled,
         "error: CGL: failed to load library: absent.metallib: No such file or directory\n"},
    };
    // The installed library looks up its own dependencies beside itself, never here.
    fs::copy_file(TESSARIN_PLANTED_LIBRARY, work.path() / "libembree3.so.3");
    for (const Row& row : rows)
        EXPECT_EQ(runChild(work.path(), row.library, row.environment), row.expected) << row.library;
    EXPECT_FALSE(fs::exists(work.path() / "planted-was-loaded"));
}

} // namespace
} // namespace vx
