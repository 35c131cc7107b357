// Reads of the stores' table files made to fail, one read call at a time, through the file layer's test
// seam: reopening an entity store or a movie store, and reading a frame. Each failure is a vx::CError
// that names the file, and nothing on disk changes: without the failure the store opens with all its data.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"
#include "support/TempDir.h"
#include "vx/CES.h"
#include "vx/CTheater.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// The read call number `failingRead` (counted from 0 while the seam is set) fails with EIO.
std::atomic<int> failingRead{-1};
std::atomic<int> readsSeen{0};
int failOneRead(rk::FileStep step) {
    if (step != rk::FileStep::read) return 0;
    return readsSeen.fetch_add(1) == failingRead.load() ? EIO : 0;
}

// What one attempt with a failing read gave.
struct Attempt {
    bool reached = false; // the failing read was made
    bool failed = false;  // a vx::CError came out
    std::string message;  // its message, or the type and text of another exception
    bool otherError = false;
};

// Runs `work` with read number `n` failing.
Attempt withFailingRead(int n, const std::function<void()>& work) {
    Attempt attempt;
    failingRead = n;
    readsSeen = 0;
    rk::fileFailureHook = failOneRead;
    try {
        work();
    } catch (const CError& e) {
        attempt.failed = true;
        attempt.message = e.message();
    } catch (const std::exception& e) {
        attempt.failed = attempt.otherError = true;
        attempt.message = std::string("not a vx::CError: ") + e.what();
    }
    rk::fileFailureHook = nullptr;
    attempt.reached = readsSeen.load() > n;
    return attempt;
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).string()] = test::readFile(entry.path().string());
    return files;
}

// Fails each read call of `work` in turn, from the first until `work` makes no more; `prepare` runs before
// each attempt and `after` after it, both without the failure. Every failure must be a vx::CError naming a
// file of the store at `store` and must leave its files as they were. Returns the messages.
std::vector<std::string> failEachRead(const std::string& store, const std::function<void()>& prepare,
                                      const std::function<void()>& work, const std::function<void()>& after) {
    const auto before = snapshot(store);
    std::vector<std::string> messages;
    for (int n = 0; n < 10000; ++n) {
        prepare();
        const Attempt attempt = withFailingRead(n, work);
        after();
        if (!attempt.reached) {
            EXPECT_FALSE(attempt.failed) << attempt.message;
            break;
        }
        SCOPED_TRACE("read " + std::to_string(n) + ": " + attempt.message);
        EXPECT_TRUE(attempt.failed);
        EXPECT_FALSE(attempt.otherError);
        EXPECT_NE(attempt.message.find(store + "/"), std::string::npos);
        EXPECT_EQ(snapshot(store), before);
        messages.push_back(attempt.message);
    }
    return messages;
}

bool contains(const std::vector<std::string>& messages, const std::string& message) {
    for (const std::string& m : messages)
        if (m == message) return true;
    return false;
}

using Pixels = std::vector<unsigned char>;

class StoreReadFailureTest : public ::testing::Test {
protected:
    test::TempDir dir_;
};

TEST_F(StoreReadFailureTest, ReopeningAnEntityStore) {
    const std::string store = dir_.file("es");
    unsigned long long first = 0, second = 0;
    unsigned int knows = 0, age = 0;
    {
        CES es(cstr(store), true);
        first = es.addEntry();
        second = es.addEntry();
        knows = es.addRelationship(cstr("knows"));
        age = es.addAttribute(cstr("age"));
        es.addRelation(knows, first, second, 0.5);
        es.setValue(age, first, 41.5);
        es.setValue(age, first, 41LL);
        es.setValue(age, second, cvar("forty"));
    }
    const auto check = [&] {
        CES es(cstr(store), false);
        EXPECT_EQ(es.getRelationship(cstr("knows")), knows);
        EXPECT_EQ(es.getAttribute(cstr("age")), age);
        EXPECT_EQ(es.getRelationsFrom(knows, first), CVector<unsigned long long>{second});
        EXPECT_EQ(es.getValueFloat(age, first), 41.5);
        EXPECT_EQ(es.getValueInt(age, first), 41);
        EXPECT_EQ(es.getValueVar(age, second), cvar("forty"));
        EXPECT_EQ(es.addEntry(), second + 1);
    };
    const std::vector<std::string> messages = failEachRead(
        store, [] {}, [&] { CES es(cstr(store), false); }, [] {});
    // The first page of a data index is read in place when the store opens.
    EXPECT_TRUE(
        contains(messages, "failed to read page file: " + store + "/TRelationship.table32/data.index/0"));
    EXPECT_TRUE(contains(messages, "failed to read page file: " + store + "/TVarValue.table64/data.index/0"));
    check();
}

// A movie of two frames of 4 x 4 pixels, closed; returns the frames as the store decodes them.
std::vector<Pixels> makeTheater(const std::string& store) {
    CTheater theater(cstr(store), true, 1);
    const unsigned int id = theater.createMovie(4, 4, 90, cvar());
    std::vector<Pixels> frames;
    for (unsigned char shade : {40, 200}) {
        Pixels pixels(4 * 4 * 4, shade);
        theater.addFrame(id, pixels.data(), cvar(int64_t(shade)));
        cvar info;
        Pixels decoded(pixels.size());
        theater.getFrame(id, frames.size(), decoded.data(), info);
        frames.push_back(decoded);
    }
    return frames;
}

void expectMovie(CTheater& theater, const std::vector<Pixels>& frames) {
    ASSERT_EQ(theater.getMovies().size(), 1u);
    for (size_t i = 0; i < frames.size(); ++i) {
        cvar info;
        std::unique_ptr<unsigned char, decltype(&std::free)> pixels(theater.getFrame(1, i, info), &std::free);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(Pixels(pixels.get(), pixels.get() + frames[i].size()), frames[i]);
        EXPECT_EQ(info, cvar(int64_t(i == 0 ? 40 : 200)));
    }
}

TEST_F(StoreReadFailureTest, ReopeningAMovieStore) {
    const std::string store = dir_.file("theater");
    const std::vector<Pixels> frames = makeTheater(store);
    const std::vector<std::string> messages = failEachRead(
        store, [] {}, [&] { CTheater theater(cstr(store), false, 1); }, [] {});
    EXPECT_TRUE(
        contains(messages, "failed to read page file: " + store + "/database/Movie.table32/data.index/0"));
    CTheater theater(cstr(store), false, 1);
    expectMovie(theater, frames);
}

TEST_F(StoreReadFailureTest, ReadingAFrame) {
    const std::string store = dir_.file("theater");
    const std::vector<Pixels> frames = makeTheater(store);
    for (const bool allocating : {true, false}) {
        SCOPED_TRACE(allocating ? "allocating" : "into a buffer");
        // Each attempt reads from a freshly opened store, whose pages are not loaded yet; after a failed
        // read the same store reads every frame.
        std::unique_ptr<CTheater> theater;
        const std::vector<std::string> messages = failEachRead(
            store, [&] { theater = std::make_unique<CTheater>(cstr(store), false, 1); },
            [&] {
                cvar info;
                if (allocating) {
                    std::free(theater->getFrame(1, 1, info));
                } else {
                    Pixels into(4 * 4 * 4);
                    theater->getFrame(1, 1, into.data(), info);
                }
            },
            [&] {
                expectMovie(*theater, frames);
                theater.reset();
            });
        EXPECT_TRUE(contains(messages,
                             "failed to read page file: " + store + "/database/Frame.table32/data.index/0"));
    }
    CTheater reopened(cstr(store), false, 1);
    expectMovie(reopened, frames);
}

} // namespace
} // namespace vx
