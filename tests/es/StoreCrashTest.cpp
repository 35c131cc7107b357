// Both stores killed with SIGKILL at every directory flush of a compaction or of a save, then reopened: the
// store opens, holds what its last finished save held, and goes on working.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/File.h"
#include "support/Child.h"
#include "support/TempDir.h"
#include "vx/CES.h"
#include "vx/CTheater.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Every rename and every new directory of the store is followed by a flush of its directory, so dying at
// such a flush leaves each state the store passes through. With a watched directory, only flushes after
// which its entries changed are points: the states of the tables as a whole, not of their files.
int killAtPoint = -1;
int pointsSeen = 0;
std::string watched;
timespec lastChange{};
int killAtStep(rk::FileStep step) {
    if (step != rk::FileStep::syncDirectory) return 0;
    if (!watched.empty()) {
        struct stat info {};
        if (::stat(watched.c_str(), &info) != 0) return 0;
        if (info.st_mtim.tv_sec == lastChange.tv_sec && info.st_mtim.tv_nsec == lastChange.tv_nsec) return 0;
        lastChange = info.st_mtim;
    }
    if (pointsSeen++ == killAtPoint) ::kill(::getpid(), SIGKILL);
    return 0;
}

// Runs `work` in a child that dies at point `point` of it; true when the work finished first.
bool runKilledAt(int point, const std::string& watch, const std::function<void()>& prepare,
                 const std::function<void()>& work) {
    const int status = test::runInChild([&] {
        prepare();
        killAtPoint = point;
        pointsSeen = 0;
        watched = watch;
        lastChange = {};
        rk::fileFailureHook = killAtStep;
        work();
        rk::fileFailureHook = nullptr;
    });
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return true;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return false;
}

// No staged or half-compacted table is left in the directory.
void expectNoLeftovers(const std::string& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".compact"), std::string::npos) << name;
        EXPECT_EQ(name.find(".old."), std::string::npos) << name;
        EXPECT_EQ(name.find(".pending"), std::string::npos) << name;
    }
}

// An entity store with rows in every table and deleted rows for a compaction to drop.
void fillEntities(CES& es) {
    const unsigned int r = es.addRelationship(cstr("r")), gone = es.addRelationship(cstr("gone"));
    const unsigned int a = es.addAttribute(cstr("a")), b = es.addAttribute(cstr("b"));
    for (unsigned long long e = 1; e <= 12; ++e) {
        es.addRelation(e % 2 ? r : gone, e, e + 1, double(e % 4));
        es.setValue(a, e, double(e) / 2);
        es.setValue(a, e, (long long)e);
        es.setValue(b, e, cvar("v" + std::to_string(e % 3)));
    }
    es.deleteRelationship(gone);
    es.deleteEntry(3);
    es.deleteEntry(8);
}

std::string describeEntities(CES& es) {
    std::string text;
    for (unsigned long long e = 1; e <= 13; ++e)
        text += es.getEntryAttributes(e).toString() + es.getEntryRelationsFrom(e).toString() +
                es.getEntryRelationsTo(e).toString() + ";";
    text += std::to_string(es.getRelationship(cstr("r"))) + std::to_string(es.getAttribute(cstr("b")));
    return text;
}

TEST(StoreCrashTest, EntityStoreKilledDuringCompactionOpensWhole) {
    test::TempDir dir;
    const std::string saved = dir.file("saved");
    std::string expected;
    {
        CES es(cstr(saved), true);
        fillEntities(es);
        expected = describeEntities(es);
    }
    bool finished = false;
    int killed = 0;
    for (int point = 0; !finished && point < 2000; ++point) {
        SCOPED_TRACE("killed at point " + std::to_string(point));
        const std::string path = dir.file("run" + std::to_string(point));
        fs::copy(saved, path, fs::copy_options::recursive);
        std::unique_ptr<CES> es;
        finished = runKilledAt(
            point, path, [&] { es = std::make_unique<CES>(cstr(path), false); }, [&] { es->compact(); });
        if (!finished) ++killed;
        CES reopened(cstr(path), false);
        expectNoLeftovers(path);
        ASSERT_EQ(describeEntities(reopened), expected);
        reopened.setValue(1u, 100ull, 5.0);
        reopened.shutdown();
        CES again(cstr(path), false);
        EXPECT_EQ(again.getValueFloat(1, 100), 5.0);
        again.shutdown();
        fs::remove_all(path);
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(killed, 10);
}

// The changes of the save under test stay in one table, so each run holds one state or the other.
void changeFloatValues(CES& es) {
    for (unsigned long long e = 1; e <= 12; ++e)
        es.setValue(1u, e, 100.0 + double(e));
    es.deleteValueFloat(1, 4);
    es.deleteValueFloat(1, 5);
}

// A save of what `change` does, killed at every point: each reopen holds the state `describe` gives
// before the change or, once a run has reached it, the state after it, and both kinds of run occur.
void expectSaveKilledAnywhereHoldsOneState(const std::function<void(CES&)>& change,
                                           const std::function<std::string(CES&)>& describe) {
    test::TempDir dir;
    const std::string saved = dir.file("saved");
    std::string before, after;
    {
        CES es(cstr(saved), true);
        fillEntities(es);
        before = describe(es);
    }
    {
        const std::string probe = dir.file("probe");
        fs::copy(saved, probe, fs::copy_options::recursive);
        CES es(cstr(probe), false);
        change(es);
        after = describe(es);
    }
    ASSERT_NE(before, after);
    bool finished = false, reachedAfter = false;
    int killedBefore = 0, killedAfter = 0;
    for (int point = 0; !finished && point < 2000; ++point) {
        SCOPED_TRACE("killed at point " + std::to_string(point));
        const std::string path = dir.file("run" + std::to_string(point));
        fs::copy(saved, path, fs::copy_options::recursive);
        std::unique_ptr<CES> es;
        finished = runKilledAt(
            point, "",
            [&] {
                es = std::make_unique<CES>(cstr(path), false);
                change(*es);
            },
            [&] { es->shutdown(); });
        CES reopened(cstr(path), false);
        expectNoLeftovers(path);
        const std::string held = describe(reopened);
        // Once a run reached the new save, every later kill point leaves it too.
        ASSERT_TRUE(held == after || (!reachedAfter && held == before)) << held;
        reachedAfter = held == after;
        if (!finished) ++(reachedAfter ? killedAfter : killedBefore);
        reopened.shutdown();
        fs::remove_all(path);
    }
    EXPECT_TRUE(finished && reachedAfter);
    EXPECT_GT(killedBefore, 0);
    EXPECT_GT(killedAfter, 0);
}

TEST(StoreCrashTest, EntityStoreKilledDuringASaveHoldsTheLastSave) {
    expectSaveKilledAnywhereHoldsOneState(changeFloatValues, describeEntities);
}

// One round that changes every table of the entity store: relationship and attribute names, relations,
// and values of every kind.
void changeEveryTable(CES& es) {
    const unsigned int r = es.addRelationship(cstr("round")), c = es.addAttribute(cstr("c"));
    for (unsigned long long e = 1; e <= 12; ++e) {
        es.addRelation(r, e, e + 2, double(e));
        es.setValue(1u, e, 200.0 + double(e));
        es.setValue(c, e, (long long)(e * 7));
        es.setValue(2u, e, cvar("w" + std::to_string(e)));
    }
    es.deleteEntry(5);
}

std::string describeRound(CES& es) {
    std::string text = describeEntities(es);
    for (const char* name : {"round", "r"})
        try {
            text += " relationship " + std::to_string(es.getRelationship(cstr(name)));
        } catch (const std::exception& e) {
            text += e.what();
        }
    try {
        text += " attribute " + std::to_string(es.getAttribute(cstr("c")));
    } catch (const std::exception& e) {
        text += e.what();
    }
    return text;
}

// A save killed at every point holds the round in all six tables or in none.
TEST(StoreCrashTest, EntityStoreKilledDuringASaveHoldsARoundEverywhereOrNowhere) {
    expectSaveKilledAnywhereHoldsOneState(changeEveryTable, describeRound);
}

// Movies, frames and their information values as text, frames by their information only.
std::string describeMovies(CTheater& theater) {
    std::string text;
    for (const cvar& info : theater.getMovies()) {
        text += info.toString();
        const unsigned int id = static_cast<unsigned int>(info.at(cstr("#id")));
        cvar frameInfo;
        std::vector<unsigned char> pixels(8 * 8 * 4);
        for (unsigned long f = 0; theater.getFrame(id, f, pixels.data(), frameInfo); ++f)
            text += " " + frameInfo.toString();
        text += ";";
    }
    return text;
}

TEST(StoreCrashTest, MovieStoreKilledDuringCompactionOpensWhole) {
    test::TempDir dir;
    const std::string saved = dir.file("saved");
    std::string expected;
    {
        CTheater theater(cstr(saved), true, 1);
        std::vector<unsigned char> pixels(8 * 8 * 4, 128);
        for (int m = 0; m < 3; ++m) {
            const unsigned int id = theater.createMovie(8, 8, 50, cvar());
            for (int f = 0; f < 3; ++f)
                theater.addFrame(id, pixels.data(), cvar(m * 10 + f));
        }
        theater.deleteMovie(2);
        expected = describeMovies(theater);
    }
    bool finished = false;
    int killed = 0;
    for (int point = 0; !finished && point < 2000; ++point) {
        SCOPED_TRACE("killed at point " + std::to_string(point));
        const std::string path = dir.file("run" + std::to_string(point));
        fs::copy(saved, path, fs::copy_options::recursive);
        std::unique_ptr<CTheater> theater;
        finished = runKilledAt(
            point, path + "/database", [&] { theater = std::make_unique<CTheater>(cstr(path), false, 1); },
            [&] { theater->compact(); });
        if (!finished) ++killed;
        {
            CTheater reopened(cstr(path), false, 1);
            expectNoLeftovers(path + "/database");
            ASSERT_EQ(describeMovies(reopened), expected);
            EXPECT_EQ(reopened.createMovie(2, 2, 1, cvar()), 4u);
        }
        fs::remove_all(path);
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(killed, 5);
}

} // namespace
} // namespace vx
