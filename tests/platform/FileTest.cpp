// The file layer: whole-file reads and writes, short and interrupted calls, and atomic replace with its
// temporary namings, injected failures at every step and kills at chosen points.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "support/Child.h"
#include "support/TempDir.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using rk::FileError;
using rk::FileStep;
using rk::Replacement;
using rk::TempNaming;
using Names = std::vector<std::string>;

Names entriesOf(const fs::path& dir) {
    Names names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// lstat reports on a link itself, not on its target. The failure value lies outside the 07777
// mask, so it can never pass for a real mode.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0xffffffffu;
    return st.st_mode & 07777;
}

// Runs `f` and returns the FileError it throws; fails the test when it throws none.
template <class F> FileError failureOf(F&& f) {
    try {
        f();
    } catch (const FileError& e) {
        return e;
    }
    // A function that returns a value cannot use gtest's fatal FAIL, so the failure is recorded
    // and a filler error with errno 0 lets the caller go on. An exception of another type passes
    // through.
    ADD_FAILURE() << "no FileError";
    return FileError(FileStep::open, 0, "");
}

std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A text of `size` bytes that is not the same in every block, so misplaced pieces show.
std::string patterned(size_t size) {
    std::string s(size, 'x');
    // A letter is set every 4093 bytes: offset 0 is 'a', 4093 is 'b', 8186 is 'c'. The stride is
    // odd, so the marks shift against power-of-two blocks.
    for (size_t i = 0; i < size; i += 4093)
        s[i] = char('a' + i / 4093 % 26);
    return s;
}

// ---- reads and writes ----

TEST(FileTest, ReadAllReadsEveryByte) {
    test::TempDir dir;
    const std::string bytes("\x01\x00\xff tail", 8);
    test::writeFile(dir.file("b"), bytes);
    EXPECT_EQ(text(rk::readAll(dir.file("b"))), bytes);
    test::writeFile(dir.file("empty"), "");
    EXPECT_TRUE(rk::readAll(dir.file("empty")).empty());
    // More than one read call's worth.
    const std::string big = patterned(3 * rk::kMaxWriteCall + 17);
    test::writeFile(dir.file("big"), big);
    EXPECT_EQ(text(rk::readAll(dir.file("big"))), big);
    // Links are followed.
    fs::create_symlink("b", dir.file("link"));
    EXPECT_EQ(text(rk::readAll(dir.file("link"))), bytes);
    // The limit is inclusive.
    EXPECT_EQ(rk::readAll(dir.file("b"), 8).size(), 8u);
}

TEST(FileTest, ReadAllNamesTheFailedStep) {
    test::TempDir dir;
    const std::string missing = dir.file("missing");
    FileError e = failureOf([&] { rk::readAll(missing); });
    EXPECT_EQ(e.step(), FileStep::open);
    EXPECT_EQ(e.error(), ENOENT);
    EXPECT_EQ(e.path(), missing);

    // A directory can be opened for reading; it is the read that fails.
    e = failureOf([&] { rk::readAll(dir.path().string()); });
    EXPECT_EQ(e.step(), FileStep::read);
    EXPECT_EQ(e.error(), EISDIR);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Opening the pipe through /proc does not block, since this process still holds its write end.
    // A pipe cannot be seeked to find a size, hence ESPIPE at the size step.
    e = failureOf([&] { rk::readAll("/proc/self/fd/" + std::to_string(ends[0])); });
    EXPECT_EQ(e.step(), FileStep::size);
    EXPECT_EQ(e.error(), ESPIPE);
    ::close(ends[0]);
    ::close(ends[1]);

    test::writeFile(dir.file("nine"), "123456789");
    e = failureOf([&] { rk::readAll(dir.file("nine"), 8); });
    EXPECT_EQ(e.step(), FileStep::size);
    EXPECT_EQ(e.error(), EFBIG);
    EXPECT_STREQ(rk::fileStepName(FileStep::syncDirectory), "sync directory");
}

TEST(FileTest, WriteAllAndItsFailures) {
    test::TempDir dir;
    const std::string path = dir.file("w");
    const std::string big = patterned(2 * rk::kMaxWriteCall + 5);
    {
        rk::Descriptor fd = rk::openFile(path, O_WRONLY | O_CREAT | O_TRUNC);
        rk::writeAll(fd.get(), big.data(), big.size(), path);
        fd.close(path);
    }
    EXPECT_EQ(test::readFile(path), big);
    if (::access("/dev/full", W_OK) == 0) {
        // /dev/full accepts the open and fails each write with ENOSPC, which gives a full disk
        // without filling one.
        rk::Descriptor full = rk::openFile("/dev/full", O_WRONLY);
        const FileError e = failureOf([&] { rk::writeAll(full.get(), "x", 1, "/dev/full"); });
        EXPECT_EQ(e.step(), FileStep::write);
        EXPECT_EQ(e.error(), ENOSPC);
        EXPECT_EQ(e.path(), "/dev/full");
    }
    const FileError e = failureOf([&] { rk::openFile(dir.file("no/such"), O_RDONLY); });
    EXPECT_EQ(e.step(), FileStep::open);
    EXPECT_EQ(e.error(), ENOENT);
}

TEST(FileTest, ReadExactlyFailsAtAnEarlyEnd) {
    test::TempDir dir;
    test::writeFile(dir.file("short"), "abc");
    rk::Descriptor fd = rk::openFile(dir.file("short"), O_RDONLY);
    char buffer[8];
    // Eight bytes are asked for and three exist. The early end is not a failed system call and
    // sets no errno, so EIO is reported for it.
    const FileError e = failureOf([&] { rk::readExactly(fd.get(), buffer, sizeof buffer, "short"); });
    EXPECT_EQ(e.step(), FileStep::read);
    EXPECT_EQ(e.error(), EIO);
}

// Interrupted and short calls: a pipe with a slow partner on another thread, and a timer whose signal
// handler is installed without SA_RESTART, so that blocked calls return early (EINTR, or a short count
// when some bytes already moved).
std::atomic<int> alarms{0};
// Runs in signal context, where only async-signal-safe work is allowed; it just adds to a
// lock-free atomic.
void onAlarm(int) {
    alarms.fetch_add(1, std::memory_order_relaxed);
}

// While an object lives, a timer raises SIGALRM every 500 microseconds. The handler has to be in
// place before the timer starts, since the default action of SIGALRM ends the process.
class Interrupting {
public:
    Interrupting() {
        struct sigaction action {};
        action.sa_handler = onAlarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART
        sigaction(SIGALRM, &action, nullptr);
        itimerval timer{};
        timer.it_interval.tv_usec = 500;
        timer.it_value.tv_usec = 500;
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~Interrupting() {
        itimerval off{};
        // The counting handler stays: a signal still on its way must not end the process.
        setitimer(ITIMER_REAL, &off, nullptr);
    }
};

// Starts `body` on a thread that never receives SIGALRM, so the signal lands on the calling thread.
std::thread unsignalled(std::function<void()> body) {
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    // A new thread inherits its creator's signal mask. Blocking before the start and restoring
    // afterwards leaves no moment in which the new thread could take the signal; blocking inside
    // `body` would.
    pthread_sigmask(SIG_BLOCK, &set, &old);
    std::thread t(std::move(body));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
}

TEST(FileTest, InterruptedAndShortWritesWriteEveryByte) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string bytes = patterned(4 * rk::kMaxWriteCall + 3);
    std::string received;
    std::thread reader = unsignalled([&] {
        char chunk[65536];
        // The loop ends at read's 0, which comes once the write end is closed; the test therefore
        // closes it before the join, which would otherwise wait for ever.
        for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) != 0;) {
            if (n < 0) break;
            received.append(chunk, size_t(n));
            ::usleep(200);
        }
    });
    const int before = alarms.load();
    {
        Interrupting interrupting;
        rk::writeAll(ends[1], bytes.data(), bytes.size(), "pipe");
    }
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
    // alarms counts for the whole process, hence the comparison with the earlier value. A run
    // without a signal would prove nothing about interrupted calls.
    EXPECT_GT(alarms.load(), before) << "no call was interrupted";
}

TEST(FileTest, InterruptedAndShortReadsReadEveryByte) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string bytes = patterned(1 << 20);
    std::thread writer = unsignalled([&] {
        // Small pieces with pauses, so reads come back short and often find the pipe empty.
        for (size_t at = 0; at < bytes.size(); at += 3000) {
            // 1 MiB gives 349 pieces of 3000 bytes and a last one of 1576. A piece is below the
            // 4096 bytes of Linux's PIPE_BUF, so a blocking write puts it in whole and a shorter
            // count means failure. One piece in twenty is followed by a pause.
            const size_t n = std::min<size_t>(3000, bytes.size() - at);
            if (::write(ends[1], bytes.data() + at, n) != ssize_t(n)) break;
            if (at % 60000 == 0) ::usleep(1000);
        }
    });
    std::string received(bytes.size(), '\0');
    const int before = alarms.load();
    {
        Interrupting interrupting;
        rk::readExactly(ends[0], received.data(), received.size(), "pipe");
    }
    writer.join();
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_TRUE(received == bytes);
    EXPECT_GT(alarms.load(), before) << "no call was interrupted";
}

// ---- atomic replace ----

TEST(FileTest, ReplaceWithEachNaming) {
    test::TempDir dir;
    const std::string target = dir.file("t");
    test::writeFile(target, "old");
    {
        Replacement file(target, TempNaming::pattern(dir.file(".tessarin-XXXXXX")));
        const std::string name = fs::path(file.temporary()).filename().string();
        // The 10 characters of ".tessarin-" and the 6 that replace the Xs make 16.
        EXPECT_TRUE(name.starts_with(".tessarin-") && name.size() == 16 && !name.ends_with("XXXXXX")) << name;
        EXPECT_EQ(modeOf(file.temporary()), 0600u);
        EXPECT_EQ(file.directory(), dir.path().string());
        file.write("new", 3);
        EXPECT_EQ(test::readFile(target), "old");
        file.commit();
    }
    EXPECT_EQ(test::readFile(target), "new");
    EXPECT_EQ(entriesOf(dir.path()), (Names{"t"}));
    {
        Replacement file(target, TempNaming::numbered(".tmp-"));
        // Numbered names are the target, the suffix, the process id, a dash and a serial number,
        // as in "t.tmp-123-4".
        const std::string prefix = target + ".tmp-" + std::to_string(::getpid()) + "-";
        EXPECT_TRUE(file.temporary().starts_with(prefix)) << file.temporary();
        EXPECT_TRUE(
            std::all_of(file.temporary().begin() + long(prefix.size()), file.temporary().end(), ::isdigit));
        file.write("numbered", 8);
        file.commit();
    }
    EXPECT_EQ(test::readFile(target), "numbered");
    {
        Replacement file(target, TempNaming::fixed(".pending"));
        EXPECT_EQ(file.temporary(), target + ".pending");
        file.write("fixed", 5);
        file.commit();
    }
    EXPECT_EQ(test::readFile(target), "fixed");
    EXPECT_EQ(entriesOf(dir.path()), (Names{"t"}));
}

TEST(FileTest, FixedNamingReplacesAStaleFileAndNeverWritesThroughALink) {
    test::TempDir dir;
    const std::string target = dir.file("meta");
    // A leftover under the fixed name, as a killed replace would leave it, must not stop the next
    // one.
    test::writeFile(target + ".pending", "stale");
    {
        Replacement file(target, TempNaming::fixed(".pending"));
        file.write("one", 3);
        file.commit();
    }
    EXPECT_EQ(test::readFile(target), "one");
    test::writeFile(dir.file("victim"), "victim");
    fs::create_symlink("victim", target + ".pending");
    {
        Replacement file(target, TempNaming::fixed(".pending"));
        // The link is removed and a regular file made in its place. Had the link been opened
        // instead, "two" would have gone into victim and the commit would have renamed the link
        // over meta.
        EXPECT_FALSE(fs::is_symlink(file.temporary()));
        file.write("two", 3);
        file.commit();
    }
    EXPECT_EQ(test::readFile(target), "two");
    EXPECT_EQ(test::readFile(dir.file("victim")), "victim");
    EXPECT_EQ(entriesOf(dir.path()), (Names{"meta", "victim"}));
}

TEST(FileTest, NumberedNamingSkipsNamesThatExist) {
    test::TempDir dir;
    const std::string target = dir.file("a");
    std::string first;
    {
        Replacement file(target, TempNaming::numbered(".tmp-"));
        first = file.temporary();
    }
    // The next serial number is one more: occupy it and the one after.
    const std::string prefix = target + ".tmp-" + std::to_string(::getpid()) + "-";
    // The dropped replacement used up its serial number. If it was 5, then 6 and 7 are occupied
    // here and the next one has to take 8.
    const uint64_t serial = std::stoull(first.substr(prefix.size()));
    test::writeFile(prefix + std::to_string(serial + 1), "taken");
    test::writeFile(prefix + std::to_string(serial + 2), "taken");
    {
        Replacement file(target, TempNaming::numbered(".tmp-"));
        EXPECT_EQ(file.temporary(), prefix + std::to_string(serial + 3));
    }
    EXPECT_EQ(test::readFile(prefix + std::to_string(serial + 1)), "taken");
}

TEST(FileTest, AReplacementDroppedBeforeItsCommitLeavesNothing) {
    test::TempDir dir;
    const std::string target = dir.file("t");
    test::writeFile(target, "old");
    {
        Replacement file(target, TempNaming::numbered(".tmp-"));
        file.write("half", 4);
    }
    EXPECT_EQ(test::readFile(target), "old");
    EXPECT_EQ(entriesOf(dir.path()), (Names{"t"}));
}

TEST(FileTest, RealFailuresOfAReplacement) {
    test::TempDir dir;
    // No directory to hold the temporary file.
    FileError e = failureOf([&] { Replacement(dir.file("no/t"), TempNaming::numbered(".tmp-")); });
    EXPECT_EQ(e.step(), FileStep::open);
    EXPECT_EQ(e.error(), ENOENT);
    // A directory at the target cannot be replaced by a file.
    fs::create_directories(dir.file("d/inner"));
    e = failureOf([&] {
        Replacement file(dir.file("d"), TempNaming::fixed(".pending"));
        file.commit();
    });
    EXPECT_EQ(e.step(), FileStep::rename);
    // The error names the target, not the temporary file, which is gone again by now.
    EXPECT_EQ(e.path(), dir.file("d"));
    EXPECT_EQ(entriesOf(dir.path()), (Names{"d"}));
    // A directory at a fixed temporary name cannot be removed.
    fs::create_directory(dir.file("x.pending"));
    // Fixed naming clears its name before the open, so a directory there fails at unlink, already
    // in the constructor.
    e = failureOf([&] { Replacement(dir.file("x"), TempNaming::fixed(".pending")); });
    EXPECT_EQ(e.step(), FileStep::unlink);
    EXPECT_TRUE(fs::is_directory(dir.file("x.pending")));
}

// Injected failures: the hook fails one step, the how-manieth time it comes.
FileStep failStep;
int failCountdown;
// The && lets the countdown move just when the chosen step comes. With 3, the third match reaches
// 0 and gets EROFS; later matches go below 0 and pass, so one call fails in all and the cleanup
// after it is not hit.
int failAtStep(FileStep step) {
    return step == failStep && --failCountdown == 0 ? EROFS : 0;
}

// The state is set before the hook is installed, and the destructor takes the hook out even when
// the expected FileError unwinds the scope.
struct HookGuard {
    HookGuard(FileStep step, int occurrence) {
        failStep = step;
        failCountdown = occurrence;
        rk::fileFailureHook = failAtStep;
    }
    ~HookGuard() { rk::fileFailureHook = nullptr; }
};

// Writes `bytes` over `target` in calls of `part` bytes, with a mode, and commits.
void replaceWith(const std::string& target, const TempNaming& naming, const std::string& bytes) {
    // Pieces of kMaxWriteCall bytes keep the number of write steps known: 2 * kMaxWriteCall + 100
    // bytes take three, the last of 100 bytes. kSteps and the stage table rely on it.
    Replacement file(target, naming);
    for (size_t at = 0; at < bytes.size(); at += rk::kMaxWriteCall)
        file.write(bytes.data() + at, std::min<size_t>(rk::kMaxWriteCall, bytes.size() - at));
    // Without this call the mode row of kSteps would have no step to fail.
    file.setMode(0640);
    file.commit();
}

struct Step {
    FileStep step;
    int occurrence;
};

// Write 1 stops with nothing written, write 3 after two full pieces, so both an empty and a partly
// filled temporary file are covered.
const Step kSteps[] = {
    {FileStep::unlink, 1}, {FileStep::open, 1},   {FileStep::write, 1},
    {FileStep::write, 3},  {FileStep::mode, 1},   {FileStep::sync, 1},
    {FileStep::close, 1},  {FileStep::rename, 1}, {FileStep::syncDirectory, 1},
};

const TempNaming& namingFor(int which, const std::string& dir) {
    static TempNaming namings[3] = {TempNaming::pattern(""), TempNaming::numbered(".tmp-"),
                                    TempNaming::fixed(".pending")};
    // The pattern holds the directory and is built anew for each call; the other two are suffixes
    // and stay as they are. The array is static because a reference to an element is returned.
    namings[0] = TempNaming::pattern(dir + "/.tessarin-XXXXXX");
    return namings[which];
}

TEST(FileTest, AnInjectedFailureAtEachStepLeavesTheOldFileWhole) {
    test::TempDir dir;
    const std::string target = dir.file("data");
    const std::string oldText = "old contents\n";
    const std::string newText = patterned(2 * rk::kMaxWriteCall + 100); // three write calls
    for (int which = 0; which < 3; ++which) {
        const TempNaming& naming = namingFor(which, dir.path().string());
        for (const Step& s : kSteps) {
            // The other namings do not remove an old file first, so the step would not come and
            // failureOf would report a missing error.
            if (s.step == FileStep::unlink && naming.kind != TempNaming::Kind::fixed) continue;
            SCOPED_TRACE(std::to_string(which) + " " + rk::fileStepName(s.step) + " " +
                         std::to_string(s.occurrence));
            test::writeFile(target, oldText);
            FileError e = failureOf([&] {
                // The guard outlives the Replacement inside replaceWith, so its cleanup runs with
                // the hook still installed.
                HookGuard guard(s.step, s.occurrence);
                replaceWith(target, naming, newText);
            });
            EXPECT_EQ(e.step(), s.step);
            EXPECT_EQ(e.error(), EROFS);
            // Only a failed directory flush comes after the rename.
            const bool replaced = s.step == FileStep::syncDirectory;
            EXPECT_TRUE(test::readFile(target) == (replaced ? newText : oldText));
            EXPECT_EQ(entriesOf(dir.path()), (Names{"data"})) << "a temporary file was left";
        }
    }
}

TEST(FileTest, InjectedFailuresOfReadsAndDescriptors) {
    test::TempDir dir;
    test::writeFile(dir.file("f"), "bytes");
    // A read of one small file passes all four steps. A failed close is reported too, although the
    // bytes have arrived by then.
    for (const FileStep step : {FileStep::open, FileStep::size, FileStep::read, FileStep::close}) {
        SCOPED_TRACE(rk::fileStepName(step));
        const FileError e = failureOf([&] {
            HookGuard guard(step, 1);
            rk::readAll(dir.file("f"));
        });
        EXPECT_EQ(e.step(), step);
        EXPECT_EQ(e.error(), EROFS);
    }
    const FileError e = failureOf([&] {
        HookGuard guard(FileStep::syncDirectory, 1);
        rk::syncDirectory(dir.path().string());
    });
    EXPECT_EQ(e.step(), FileStep::syncDirectory);
    EXPECT_NO_THROW(rk::syncDirectory(dir.path().string()));
    EXPECT_EQ(failureOf([&] { rk::syncDirectory(dir.file("missing")); }).error(), ENOENT);
}

// Kills: a child runs the replace and is killed at a chosen step (before its call) or stage; the
// target then holds the old contents or the new ones, whole.
FileStep killStep;
int killCountdown;
// Returning 0 injects no failure, so the steps before the chosen one run for real. SIGKILL cannot
// be caught: no destructor runs and the temporary file stays behind.
int killAtStep(FileStep step) {
    if (step == killStep && --killCountdown == 0) ::raise(SIGKILL);
    return 0;
}
rk::ReplaceStage killStage;
// Stages are reported after the work they name: wrote 3 is past the third and last write, and
// renamed is past the rename, so there the new text is in place.
void killAtStage(rk::ReplaceStage stage) {
    if (stage == killStage && --killCountdown == 0) ::raise(SIGKILL);
}

TEST(FileTest, AReplaceKilledAtAnyPointLeavesAWholeFile) {
    test::TempDir dir;
    const std::string target = dir.file("data");
    const std::string oldText = "old contents\n";
    const std::string newText = patterned(2 * rk::kMaxWriteCall + 100);
    struct Stage {
        rk::ReplaceStage stage;
        int occurrence;
        bool replaced;
    };
    const Stage stages[] = {{rk::ReplaceStage::wrote, 1, false},
                            {rk::ReplaceStage::wrote, 3, false},
                            {rk::ReplaceStage::synced, 1, false},
                            {rk::ReplaceStage::renamed, 1, true}};
    for (int which = 0; which < 3; ++which) {
        const TempNaming& naming = namingFor(which, dir.path().string());
        // Besides checking the contents this clears the leftover, so that the next child starts
        // from a directory with just the target.
        const auto check = [&](bool replaced, const std::string& what) {
            EXPECT_TRUE(test::readFile(target) == (replaced ? newText : oldText)) << which << " " << what;
            // The killed replace could not remove its temporary file; it never takes the target's name.
            for (const std::string& name : entriesOf(dir.path()))
                if (name != "data") {
                    EXPECT_TRUE(name.starts_with(".tessarin-") || name.starts_with("data.")) << name;
                    fs::remove(dir.path() / name);
                }
        };
        for (const Step& s : kSteps) {
            if (s.step == FileStep::unlink && naming.kind != TempNaming::Kind::fixed) continue;
            test::writeFile(target, oldText);
            const int status = test::runInChild([&] {
                // The hook and its state are set in the child's own memory, so this process keeps
                // running without them. Steps and stages share killCountdown, and each child
                // installs just one hook.
                killStep = s.step;
                killCountdown = s.occurrence;
                rk::fileFailureHook = killAtStep;
                replaceWith(target, naming, newText);
            });
            // Proves that the child reached the chosen point. Had the step not come, the child
            // would have ended normally and the check would say nothing about a kill.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << rk::fileStepName(s.step);
            // A step kills before its call: at rename the old text is still there, while at
            // syncDirectory the rename is done.
            check(s.step == FileStep::syncDirectory, rk::fileStepName(s.step));
        }
        for (const Stage& s : stages) {
            test::writeFile(target, oldText);
            const int status = test::runInChild([&] {
                killStage = s.stage;
                killCountdown = s.occurrence;
                rk::replaceStageHook = killAtStage;
                replaceWith(target, naming, newText);
            });
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << int(s.stage);
            check(s.replaced, "stage " + std::to_string(int(s.stage)));
        }
    }
}

} // namespace
} // namespace vx
