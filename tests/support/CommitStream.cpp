#include "support/CommitStream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/File.h"
#include "support/TempDir.h"

namespace vx::test {

namespace {

// A child that lives longer than this hangs: SIGALRM ends it.
constexpr unsigned kDeadlineSeconds = 60;

int logFd = -1;
std::thread::id committingThread;
int killAtStep = -1;
int stepsSeen = 0;

void logLine(const std::string& line) {
    const std::string text = line + "\n";
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(logFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// A replaced file is a new inode: the record's identity changes with every save that finished.
struct Stamp {
    ino_t inode = 0;
    timespec changed{};
    bool operator==(const Stamp& o) const {
        return inode == o.inode && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

Stamp stampOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("no database record: " + path);
    return Stamp{info.st_ino, info.st_mtim};
}

// A save writes the metadata of every changed table while it holds every table lock, and lets commits go
// on while its files reach the disk: it holds the commits that had ended when it first wrote. The save
// threads note that count beside the record the save is to replace; the committing thread reads it when it
// sees that record go.
std::string recordPath;
std::atomic<int64_t> commitsEnded{0};
std::mutex snapshotsMutex;
std::vector<std::pair<Stamp, int64_t>> snapshots;

void noteSnapshot() {
    const Stamp record = stampOf(recordPath);
    std::lock_guard lock(snapshotsMutex);
    // Only the first write of a save: the record replaced since the last snapshot marks a new save.
    if (!snapshots.empty() && snapshots.back().first == record) return;
    snapshots.emplace_back(record, commitsEnded.load(std::memory_order_acquire));
}

// The commits held by the save that replaced `record`.
int64_t heldBySaveOf(const Stamp& record) {
    std::lock_guard lock(snapshotsMutex);
    for (const auto& [stamp, commits] : snapshots)
        if (stamp == record) return commits;
    throw std::runtime_error("a save replaced the record without writing first");
}

// Saves run one at a time on threads of their own, so the steps off the committing thread are theirs.
void watchSaveStep(rk::ReplaceStage stage) {
    if (std::this_thread::get_id() == committingThread) return;
    if (stage == rk::ReplaceStage::wrote) noteSnapshot();
    if (killAtStep < 0 || stepsSeen++ != killAtStep) return;
    logLine("k");
    ::kill(::getpid(), SIGKILL);
}

// Commits until killed, logging each commit and, once the record was replaced, the commits the save
// that replaced it holds.
[[noreturn]] void streamInChild(const std::string& dir, const std::string& log, const StreamKill& kill,
                                const CommitStream& stream) {
    ::alarm(kDeadlineSeconds);
    logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) ::_exit(2);
    committingThread = std::this_thread::get_id();
    killAtStep = kill.saveStep;
    try {
        recordPath = stream.open(dir);
        rk::replaceStageHook = watchSaveStep;
        Stamp last = stampOf(recordPath);
        int64_t untilKill = -1;
        for (int64_t n = 0;; ++n) {
            if (untilKill == 0) ::kill(::getpid(), SIGKILL);
            if (untilKill > 0) --untilKill;
            stream.commit(n);
            commitsEnded.store(n + 1, std::memory_order_release);
            logLine("c " + std::to_string(n + 1));
            const Stamp now = stampOf(recordPath);
            if (now == last) continue;
            logLine("s " + std::to_string(heldBySaveOf(last)));
            last = now;
            if (kill.saveStep < 0 && untilKill < 0) untilKill = kill.afterSave;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stream child failed: %s\n", e.what());
    }
    ::_exit(1);
}

StreamEnd readEnd(const std::string& dir, const std::string& log, int status) {
    StreamEnd end;
    end.dir = dir;
    end.status = status;
    std::istringstream lines(readFile(log));
    std::string kind;
    while (lines >> kind) {
        if (kind == "k") {
            end.killedInSave = true;
            continue;
        }
        int64_t count = 0;
        lines >> count;
        (kind == "c" ? end.committed : end.saved) = count;
    }
    return end;
}

} // namespace

std::vector<StreamEnd> streamUntilKilled(const std::string& root, const std::vector<StreamKill>& kills,
                                         const CommitStream& stream) {
    std::vector<std::string> dirs;
    for (size_t i = 0; i < kills.size(); ++i) {
        dirs.push_back(root + "/stream" + std::to_string(i));
        std::filesystem::create_directories(dirs.back());
        stream.create(dirs.back());
    }
    std::vector<pid_t> children;
    for (size_t i = 0; i < kills.size(); ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) streamInChild(dirs[i], dirs[i] + ".log", kills[i], stream);
        children.push_back(pid);
    }
    std::vector<StreamEnd> ends;
    for (size_t i = 0; i < kills.size(); ++i) {
        int status = 0;
        while (::waitpid(children[i], &status, 0) < 0)
            if (errno != EINTR) throw std::runtime_error("waitpid failed");
        ends.push_back(readEnd(dirs[i], dirs[i] + ".log", status));
    }
    return ends;
}

std::string describeEnd(size_t run, const StreamEnd& end) {
    return "case " + std::to_string(run) + ": " + std::to_string(end.committed) + " committed, " +
           std::to_string(end.saved) + " saved";
}

void expectKilledAsPlanned(const StreamEnd& end, const StreamKill& kill) {
    ASSERT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGKILL) << end.status;
    if (kill.saveStep < 0)
        EXPECT_GT(end.saved, 0);
    else
        EXPECT_TRUE(end.killedInSave);
}

} // namespace vx::test
