// Atomic saves: the replaced file is always whole, the old one or the new one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Child.h"
#include "support/TempDir.h"
#include "sys/SaveStage.h"
#include "sys/SysSupport.h"
#include "sys/cSaveAtomicDetail.h"
#include "vx/cSaveAtomic.h"
#include "vx/cvar.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::entriesOf;
using test::errorOf;

using Names = std::vector<std::string>;

// A new file gets mode 0600, while a replaced file passes its permission bits on to the new one.
TEST(SaveAtomicTest, ReplacesAndKeepsPermissions) {
    test::TempDir dir;
    const cstr path(dir.file("t"));
    cSaveAtomic("fresh", path);
    EXPECT_EQ(test::readFile(path), "fresh");
    EXPECT_EQ(test::modeOf(path), 0600u);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    cSaveAtomic("second", path);
    EXPECT_EQ(test::readFile(path), "second");
    EXPECT_EQ(test::modeOf(path), 0640u);
    // Special bits are not carried over.
    ASSERT_EQ(::chmod(path.c_str(), 04755), 0);
    // The target has mode 04755 here; keeping only the permission bits leaves 0755. Empty text is
    // a valid save too and gives an empty file.
    cSaveAtomic("", path);
    EXPECT_EQ(test::readFile(path), "");
    EXPECT_EQ(test::modeOf(path), 0755u);
    EXPECT_EQ(entriesOf(dir.path()), (Names{"t"}));
}

// The save puts a new file under the link's own name, so the link goes and its target keeps its
// text. The mode is 0600, as for a path that held nothing before.
TEST(SaveAtomicTest, ReplacesALinkInsteadOfFollowingIt) {
    test::TempDir dir;
    test::writeFile(dir.file("victim"), "victim");
    fs::create_symlink("victim", dir.file("link"));
    cSaveAtomic("new", cstr(dir.file("link")));
    EXPECT_FALSE(fs::is_symlink(dir.file("link")));
    EXPECT_EQ(test::readFile(dir.file("link")), "new");
    EXPECT_EQ(test::readFile(dir.file("victim")), "victim");
    EXPECT_EQ(test::modeOf(dir.file("link")), 0600u);
}

TEST(SaveAtomicTest, BufferFormWritesEveryByte) {
    test::TempDir dir;
    CBuffer buffer;
    buffer.write("abc\0def", 7);
    // The position is moved to 4, yet all 7 bytes are expected below: the save must not start at
    // the current position.
    buffer.seek(4);
    cSaveAtomic(buffer, cstr(dir.file("b")));
    EXPECT_EQ(test::readFile(dir.file("b")), std::string("abc\0def", 7));
    // A buffer built over another one does not own its bytes. The save must refuse it before the
    // target comes into being.
    const CBuffer view(buffer, 2);
    EXPECT_EQ(errorOf([&] { cSaveAtomic(view, cstr(dir.file("v"))); }),
              "operation requires an owning buffer");
    EXPECT_FALSE(fs::exists(dir.file("v")));
}

TEST(SaveAtomicTest, FailuresLeaveNothingBehind) {
    test::TempDir dir;
    EXPECT_NE(errorOf<CExternalError>([&] { cSaveAtomic("x", cstr(dir.file("missing/t"))); }), "<no error>");
    EXPECT_FALSE(fs::exists(dir.file("missing")));
    // A directory at the target cannot be replaced by a file.
    fs::create_directory(dir.file("d"));
    // The error names the directory with links resolved, so the expected path is built from the
    // canonical form.
    const cstr target = cstr(fs::canonical(dir.path()).string()) + "/d";
    const std::string message = errorOf([&] { cSaveAtomic("x", target); });
    EXPECT_EQ(message, test::systemError("replace file", target, EISDIR));
    EXPECT_EQ(entriesOf(dir.path()), (Names{"d"}));
    EXPECT_EQ(errorOf([] { cSaveAtomic("x", ""); }), "empty path");
    // The length 2 keeps the NUL byte in the path; read as a C string, the literal would end after
    // "t".
    EXPECT_EQ(errorOf([] { cSaveAtomic("x", cstr("t\0", 2)); }), "path contains a NUL byte");
}

TEST(SaveAtomicTest, RelativeTargetIsTakenFromTheWorkingDirectory) {
    test::TempDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    cSaveAtomic("here", "rel.txt");
    // The working directory belongs to the whole process, so it is put back before anything else
    // runs.
    fs::current_path(old);
    EXPECT_EQ(test::readFile(dir.file("rel.txt")), "here");
}

const cvar& sampleValue() {
    static const cvar value = cvar({cvar("name"), cvar(42), cvar({cvar(1.5), cvar("nested")})});
    return value;
}

cvar opened(const std::string& path) {
    cvar v;
    v.open(cstr(path));
    return v;
}

TEST(SaveAtomicTest, ValueSaveLeavesNoPendingFile) {
    test::TempDir dir;
    const cstr path(dir.file("meta.cvar"));
    detail::saveVarAtomic(sampleValue(), path);
    EXPECT_EQ(opened(path), sampleValue());
    detail::saveVarAtomic(cvar(7), path);
    EXPECT_EQ(opened(path), cvar(7));
    EXPECT_EQ(entriesOf(dir.path()), (Names{"meta.cvar"}));
}

// The pending name is just the target's name plus ".pending", so something may already stand
// there. The save must drop a link found under that name, not write through it into "victim".
TEST(SaveAtomicTest, ValueSaveNeverWritesThroughAPendingLink) {
    test::TempDir dir;
    const cstr path(dir.file("meta.cvar"));
    test::writeFile(dir.file("victim"), "victim");
    fs::create_symlink("victim", dir.file("meta.cvar.pending"));
    detail::saveVarAtomic(sampleValue(), path);
    EXPECT_EQ(test::readFile(dir.file("victim")), "victim");
    // Had the link itself been renamed into place, the target would now be a link.
    EXPECT_FALSE(fs::is_symlink(path.c_str()));
    EXPECT_EQ(opened(path), sampleValue());
    EXPECT_EQ(entriesOf(dir.path()), (Names{"meta.cvar", "victim"}));
}

TEST(SaveAtomicTest, FailedValueSaveKeepsTheOldFile) {
    test::TempDir dir;
    const cstr path(dir.file("meta.cvar"));
    detail::saveVarAtomic(sampleValue(), path);
    CBuffer owner(8);
    // The view sits inside a list, so the refusal has to come from a nested element.
    const cvar withView = cvar({cvar(1), cvar(CBuffer(owner, 3))});
    EXPECT_EQ(errorOf([&] { detail::saveVarAtomic(withView, path); }), "operation requires an owning buffer");
    EXPECT_EQ(opened(path), sampleValue());
    EXPECT_EQ(entriesOf(dir.path()), (Names{"meta.cvar"}));
    // A pointer could never be read back from the file.
    const cvar withPointer = cvar(cvar::map_t{{cstr("p"), cvar({cvar::pointer(&owner)})}});
    EXPECT_EQ(errorOf([&] { detail::saveVarAtomic(withPointer, path); }),
              "pointer values cannot be deserialized");
    EXPECT_EQ(opened(path), sampleValue());
    EXPECT_EQ(entriesOf(dir.path()), (Names{"meta.cvar"}));
    // The rename fails over a directory: the pending file goes again.
    fs::create_directories(dir.file("d/inner"));
    EXPECT_NE(errorOf<CExternalError>([&] { detail::saveVarAtomic(cvar(1), cstr(dir.file("d"))); }),
              "<no error>");
    // The pending file for this target would be "d.pending", which must not be listed.
    EXPECT_EQ(entriesOf(dir.path()), (Names{"d", "meta.cvar"}));
    EXPECT_EQ(errorOf([] { detail::saveVarAtomic(cvar(1), cstr("m\0", 2)); }), "path contains a NUL byte");
}

// Interrupted saves: a child process runs the save and is killed at a chosen step; the target must
// then hold the old contents or the new ones, whole.
rk::SaveStage killStage;
// Set in the child just before its save, so the parent's copy does not change.
int killCountdown;

// SIGKILL cannot be caught, so no destructor or cleanup runs and the disk stays as the save left
// it. With a countdown of 3, the first two hits leave 2 and 1, and the third one kills.
void killAtStage(rk::SaveStage stage) {
    if (stage == killStage && --killCountdown == 0) ::raise(SIGKILL);
}

struct Interruption {
    rk::SaveStage stage;
    int occurrence; // the how-manieth time the stage is reached
    bool replaced;  // whether the new contents are in place
};

// The rename is what switches the contents: a kill before it leaves the old file, a kill after it
// the new one.
const Interruption kInterruptions[] = {
    {rk::SaveStage::wrote, 1, false},
    {rk::SaveStage::wrote, 3, false},
    {rk::SaveStage::synced, 1, false},
    {rk::SaveStage::renamed, 1, true},
};

void killSaveAt(const Interruption& at, const std::function<void()>& save) {
    const int status = test::runInChild([&] {
        killStage = at.stage;
        killCountdown = at.occurrence;
        rk::saveStageHook = killAtStage;
        save();
    });
    // A save that runs to its end is not ended by a signal, so a stage that is not reached fails
    // here instead of passing unnoticed. The macro leaves only this helper; the caller's loop goes
    // on.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save was not interrupted";
}

TEST(SaveAtomicTest, InterruptedSaveLeavesAWholeFile) {
    test::TempDir dir;
    const cstr path(dir.file("data"));
    const std::string oldText = "old contents\n";
    // Four write calls' worth, so the save can be stopped between them.
    std::string newText(3 * 1048576 + 100, 'n');
    // Marks the start of each 4096-byte block with a letter, so a lost or misplaced piece shows:
    // offset 0 gets 'a', 4096 gets 'b', and 106496 (block 26) gets 'a' again.
    for (size_t i = 0; i < newText.size(); i += 4096)
        newText[i] = char('a' + i / 4096 % 26);
    for (const Interruption& at : kInterruptions) {
        // Each round starts from the old text, whatever the round before left in place.
        test::writeFile(path, oldText);
        killSaveAt(at, [&] { cSaveAtomic(newText, path); });
        EXPECT_EQ(test::readFile(path), at.replaced ? newText : oldText)
            << int(at.stage) << "/" << at.occurrence;
        // The killed save could not remove its hidden temporary file; it never takes the target's name.
        for (const std::string& name : entriesOf(dir.path()))
            if (name != "data") {
                EXPECT_TRUE(name.starts_with(".tessarin-")) << name;
                // Cleared by hand so that the next round sees only its own leftovers.
                fs::remove(dir.path() / name);
            }
    }
}

TEST(SaveAtomicTest, InterruptedValueSaveLeavesAWholeFile) {
    test::TempDir dir;
    const cstr path(dir.file("meta.cvar"));
    for (const Interruption& at : kInterruptions) {
        // The "wrote" stage comes only once here, so a countdown of 3 would not reach zero and
        // killSaveAt would report a save that was not interrupted.
        if (at.occurrence > 1) continue; // the archive itself is written in one step
        detail::saveVarAtomic(cvar("old"), path);
        killSaveAt(at, [&] { detail::saveVarAtomic(sampleValue(), path); });
        EXPECT_EQ(opened(path), at.replaced ? sampleValue() : cvar("old")) << int(at.stage);
        // A later save replaces a pending file left by the killed one.
        detail::saveVarAtomic(cvar("after"), path);
        EXPECT_EQ(opened(path), cvar("after"));
        // No clearing by hand is needed here: the pending name is the same for each save of this
        // target, so the next save takes care of the leftover.
        EXPECT_EQ(entriesOf(dir.path()), (Names{"meta.cvar"}));
    }
}

} // namespace
} // namespace vx
