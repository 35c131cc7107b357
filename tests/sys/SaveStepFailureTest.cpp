// The callers of the file layer under injected failures: each step's failure reaches the caller's own
// message, the old file stays whole and no temporary file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/File.h"
#include "support/TempDir.h"
#include "sys/SysSupport.h"
#include "sys/cSaveAtomicDetail.h"
#include "vx/CBuffer.h"
#include "vx/cSaveAtomic.h"
#include "vx/cvar.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using rk::FileStep;
using test::errorOf;
using Names = std::vector<std::string>;

// Directory iteration has no fixed order, so the names are sorted to compare with a fixed list.
Names stepEntriesOf(const fs::path& dir) {
    Names names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

FileStep failStep;
// A nonzero result is the error number the step fails with; 0 lets the step run. There is no
// countdown, so the chosen step fails each time it is reached.
int failAtStep(FileStep step) {
    return step == failStep ? EROFS : 0;
}

// Runs `f` with `step` failing (EROFS) and returns the message of its error.
template <class F> std::string failingAt(FileStep step, F&& f) {
    failStep = step;
    rk::fileFailureHook = failAtStep;
    std::string message = errorOf(f);
    // errorOf has caught the error by now, so this line is reached and the caller's checks and
    // resetting saves run without injected failures.
    rk::fileFailureHook = nullptr;
    return message;
}

const std::string kErrorText = " (" + std::generic_category().message(EROFS) + ")";

TEST(SaveStepFailureTest, AtomicSaveNamesEachStep) {
    test::TempDir dir;
    const std::string base = fs::canonical(dir.path()).string();
    const cstr target(base + "/t");
    test::writeFile(target, "old");
    struct Case {
        FileStep step;
        std::string operation; // on the temporary file, except where the path is given
        // Empty when the message names the temporary file. Its full name is not known here, so
        // only the start and end of a message are compared.
        std::string path;
    };
    const Case cases[] = {
        {FileStep::open, "create temporary file", ""},
        {FileStep::write, "write file", ""},
        {FileStep::mode, "set replacement permissions", ""},
        {FileStep::sync, "sync replacement", ""},
        {FileStep::close, "close file", ""},
        {FileStep::rename, "replace file", target},
        {FileStep::syncDirectory, "sync directory", base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const std::string message = failingAt(c.step, [&] { cSaveAtomic("new", target); });
        // The write case expects "write file: " followed by the directory and "/.tessarin-"; the
        // rename case expects "replace file: " and the target itself.
        const std::string prefix = c.operation + ": " + (c.path.empty() ? base + "/.tessarin-" : c.path);
        EXPECT_TRUE(message.starts_with(prefix)) << message;
        EXPECT_TRUE(message.ends_with(kErrorText)) << message;
        // The directory is synced after the rename, so that failure is reported although the new
        // text is already in place. A failure at an earlier step leaves the old text.
        EXPECT_EQ(test::readFile(target), c.step == FileStep::syncDirectory ? "new" : "old");
        EXPECT_EQ(stepEntriesOf(dir.path()), (Names{"t"}));
        test::writeFile(target, "old");
    }
}

cvar stepOpened(const std::string& path) {
    cvar v;
    v.open(cstr(path));
    return v;
}

TEST(SaveStepFailureTest, ValueSaveNamesEachStep) {
    test::TempDir dir;
    const cstr path(dir.file("meta.cvar"));
    // This name is fixed, unlike that of the temporary file above, so whole messages can be
    // compared.
    const cstr pending = path + ".pending";
    const std::string base = fs::absolute(dir.path()).string();
    detail::saveVarAtomic(cvar("old"), path);
    struct Case {
        FileStep step;
        std::string message;
    };
    // Opening and writing report the archive's own text without the system error; the other steps
    // add it. The unlink case fails even though no pending file exists, so that step is tried
    // regardless.
    const Case cases[] = {
        {FileStep::unlink, "replace file: " + pending + kErrorText},
        {FileStep::open, "failed to open output file: " + pending},
        {FileStep::write, "failed to write output file: " + pending},
        {FileStep::sync, "sync replacement: " + pending + kErrorText},
        {FileStep::close, "close file: " + pending + kErrorText},
        {FileStep::syncDirectory, "sync directory: " + base + kErrorText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rk::fileStepName(c.step));
        EXPECT_EQ(failingAt(c.step, [&] { detail::saveVarAtomic(cvar("new"), path); }), c.message);
        EXPECT_EQ(stepOpened(path), cvar(c.step == FileStep::syncDirectory ? "new" : "old"));
        EXPECT_EQ(stepEntriesOf(dir.path()), (Names{"meta.cvar"}));
        // Puts the old value back, since the directory sync case has replaced it.
        detail::saveVarAtomic(cvar("old"), path);
    }
    // The rename fails as the filesystem library reports it.
    failStep = FileStep::rename;
    // Set by hand because this check asks for CExternalError, while failingAt catches with the
    // default class of errorOf.
    rk::fileFailureHook = failAtStep;
    EXPECT_NE(errorOf<CExternalError>([&] { detail::saveVarAtomic(cvar("new"), path); }), "<no error>");
    rk::fileFailureHook = nullptr;
    EXPECT_EQ(stepOpened(path), cvar("old"));
    EXPECT_EQ(stepEntriesOf(dir.path()), (Names{"meta.cvar"}));
}

TEST(SaveStepFailureTest, ArchiveSaveAndReadsKeepTheirMessages) {
    test::TempDir dir;
    const cstr path(dir.file("a.cvar"));
    cvar("old").save(path, -1);
    // This save has only two messages: one for a failed open and one for a failure at any later
    // step, both without the system error.
    for (const FileStep step : {FileStep::open, FileStep::write, FileStep::sync, FileStep::close,
                                FileStep::rename, FileStep::syncDirectory}) {
        SCOPED_TRACE(rk::fileStepName(step));
        const std::string expected =
            (step == FileStep::open ? "failed to open output file: " : "failed to write output file: ") +
            path;
        EXPECT_EQ(failingAt(step, [&] { cvar("new").save(path, -1); }), expected);
        // A failed directory sync is reported as a failed write, yet the new value can already be
        // read from the file.
        EXPECT_EQ(stepOpened(path), cvar(step == FileStep::syncDirectory ? "new" : "old"));
        EXPECT_EQ(stepEntriesOf(dir.path()), (Names{"a.cvar"}));
        cvar("old").save(path, -1);
    }
    CBuffer buffer;
    EXPECT_EQ(failingAt(FileStep::open, [&] { buffer.readFile(path); }),
              "failed to open input file: " + path);
    EXPECT_EQ(failingAt(FileStep::size, [&] { buffer.readFile(path); }),
              "failed to determine input size: " + path);
    EXPECT_EQ(failingAt(FileStep::read, [&] { buffer.readFile(path); }),
              "failed to read input file: " + path);
    // The buffer stays empty even after the last call, which got past opening and sizing the file
    // before the read failed.
    EXPECT_EQ(buffer.size(), 0u);
}

} // namespace
} // namespace vx
