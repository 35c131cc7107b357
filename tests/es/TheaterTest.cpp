// The movie store on real directories: movie ids and the meta file, formats, frames, deletion and
// compaction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ErrorOf.h"
#include "support/TempDir.h"
#include "vx/CTheater.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// A frame of one colour, which JPEG keeps nearly exact.
std::vector<unsigned char> solidFrame(unsigned long width, unsigned long height, unsigned char r,
                                      unsigned char g, unsigned char b) {
    // Four bytes per pixel in the order r, g, b, alpha: a 16 x 8 frame takes 512 bytes.
    std::vector<unsigned char> pixels(width * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        // Alpha is fully opaque because JPEG stores no alpha channel, and isColour expects 255 in
        // the fourth byte of a decoded pixel.
        pixels[i + 3] = 255;
    }
    return pixels;
}

// Every channel within `tolerance` of the expected colour.
::testing::AssertionResult isColour(const unsigned char* pixels, size_t count, unsigned char r,
                                    unsigned char g, unsigned char b, int tolerance = 4) {
    // `count` is in pixels, so the loop covers four times as many bytes and i % 4 picks the
    // channel. The first byte outside the tolerance ends the check, and byte 6, for instance, is
    // the blue of pixel 1.
    const unsigned char expected[4] = {r, g, b, 255};
    for (size_t i = 0; i < count * 4; ++i)
        if (std::abs(int(pixels[i]) - int(expected[i % 4])) > tolerance)
            return ::testing::AssertionFailure() << "byte " << i << " is " << int(pixels[i]);
    return ::testing::AssertionSuccess();
}

// Reads the counter from the file rather than from a store, so a test can see what has reached the
// disk while a CTheater is still open.
long long metaNextId(const std::string& store) {
    cvar meta;
    meta.open(cstr(store + "/meta.cvar"));
    return static_cast<long long>(meta.at(cstr("nextId_")));
}

// Saves a meta map holding just this one key. `next` is a cvar, not an integer, so that tests can
// also store values of the wrong type. The callers do this while no store is open on the path.
void writeMeta(const std::string& store, const cvar& next) {
    cvar::map_t meta;
    meta.emplace(cstr("nextId_"), next);
    cvar(std::move(meta)).save(cstr(store + "/meta.cvar"), -1);
}

class TheaterTest : public ::testing::Test {
protected:
    // Names a directory that does not exist yet: a store constructed with `true` creates it and
    // fails if it is already there.
    std::string path() const { return dir_.file("theater"); }
    test::TempDir dir_;
};

TEST_F(TheaterTest, MovieIdsAreNeverReused) {
    {
        // The block closes the store before the meta file is replaced and the path opened again; a
        // second open of a store still in use is refused.
        CTheater theater(cstr(path()), true, 1);
        EXPECT_TRUE(fs::is_directory(path() + "/database"));
        EXPECT_EQ(metaNextId(path()), 1);
        EXPECT_EQ(theater.createMovie(4, 4, 50, cvar()), 1u);
        theater.deleteMovie(1);
        EXPECT_EQ(theater.createMovie(4, 4, 50, cvar()), 2u);
        // The file holds the next id to give, not the last one given: ids 1 and 2 are used, so it
        // says 3.
        EXPECT_EQ(metaNextId(path()), 3);
        for (int i = 3; i <= 9; ++i)
            theater.createMovie(2, 2, 10, cvar());
    }
    // A meta file behind the stored movies is moved past them when the store opens.
    writeMeta(path(), cvar(5));
    {
        CTheater theater(cstr(path()), false, 1);
        // Ids up to 9 are stored, so the counter of 5 becomes 10. The file is corrected by opening
        // alone, before any movie is created.
        EXPECT_EQ(metaNextId(path()), 10);
        EXPECT_EQ(theater.createMovie(2, 2, 10, cvar()), 10u);
    }
    // The last id there is ends creation for good.
    writeMeta(path(), cvar(4294967295LL));
    // 4294967295 is the largest 32-bit unsigned value. It is ahead of the stored movies, so
    // opening keeps it; giving it out leaves 0 in the file, which marks the ids as used up.
    CTheater theater(cstr(path()), false, 1);
    EXPECT_EQ(theater.createMovie(2, 2, 10, cvar()), 4294967295u);
    EXPECT_EQ(metaNextId(path()), 0);
    EXPECT_EQ(errorOf([&] { theater.createMovie(2, 2, 10, cvar()); }), "movie IDs exhausted");
}

TEST_F(TheaterTest, ConstructionIsChecked) {
    EXPECT_EQ(errorOf([] { CTheater t(cstr(""), true, 1); }), "invalid theater path");
    // The explicit length keeps the null byte in the path. Built from the bare literal, the suffix
    // would be empty and the path a valid one.
    EXPECT_EQ(errorOf([&] { CTheater t(cstr(path() + std::string("\0", 1)), true, 1); }),
              "invalid theater path");
    EXPECT_EQ(errorOf([&] { CTheater t(cstr(path()), true, 0); }), "invalid simultaneous encoder count");
    // The encoder count must lie between 1 and 2147483647: this value is one too many, and the
    // largest accepted one is used below.
    EXPECT_EQ(errorOf([&] { CTheater t(cstr(path()), true, 2147483648UL); }),
              "invalid simultaneous encoder count");
    // Has to come before the first successful construction: it shows that the refused ones created
    // nothing.
    EXPECT_FALSE(fs::exists(path()));
    { CTheater t(cstr(path()), true, 2147483647UL); }
    EXPECT_EQ(errorOf([&] { CTheater t(cstr(path()), true, 1); }), "failed to create directory: " + path());
    // One value below the range, one just above 32 bits, and two of the wrong type: a float is
    // refused even when it is whole, and so is a string of digits.
    for (const cvar& bad : {cvar(-1), cvar(4294967296LL), cvar(1.0), cvar("1")}) {
        SCOPED_TRACE(bad.toString());
        writeMeta(path(), bad);
        EXPECT_EQ(errorOf([&] { CTheater t(cstr(path()), false, 1); }), "invalid theater movie ID counter");
    }
    // The loop left a bad counter behind, so a valid one is needed before the store can open and
    // be held for the second attempt.
    writeMeta(path(), cvar(1));
    CTheater theater(cstr(path()), false, 1);
    EXPECT_EQ(errorOf([&] { CTheater again(cstr(path()), false, 1); }),
              "database is already open: " + path() + "/database");
}

TEST_F(TheaterTest, FormatsAndInformation) {
    CTheater theater(cstr(path()), true, 1);
    struct Case {
        unsigned long width, height, quality;
        bool accepted;
    };
    // Each side may be 1 to 65500 and the quality 0 to 100, ends included. The three accepted
    // cases leave movies in the store, which the count further down relies on.
    const Case cases[] = {{65501, 10, 50, false}, {10, 0, 50, false}, {0, 10, 50, false},
                          {10, 10, 101, false},   {10, 10, 0, true},  {65500, 1, 100, true},
                          {1, 65500, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " q" +
                     std::to_string(c.quality));
        EXPECT_EQ(errorOf([&] { theater.createMovie(c.width, c.height, c.quality, cvar()); }),
                  c.accepted ? "<no error>" : "invalid movie dimensions or JPEG quality");
    }
    EXPECT_EQ(errorOf([&] { theater.createMovie(2, 2, 50, cvar("text")); }), "var contains a non-map");

    // A null info still gives a map, holding the three entries that the store adds itself.
    const unsigned int bare = theater.createMovie(6, 4, 80, cvar());
    const cvar info = theater.movieInfo(bare);
    ASSERT_TRUE(info.isMap());
    EXPECT_EQ(info.asMap().size(), 3u);
    EXPECT_EQ(info.at(cstr("#size")), (cvar{cvar(6), cvar(4)}));
    EXPECT_EQ(info.at(cstr("#quality")), cvar(80));
    EXPECT_EQ(info.at(cstr("#id")), cvar(int64_t(bare)));

    cvar::map_t given;
    given.emplace(cstr("title"), cvar("clip"));
    // The store's own "#id" replaces one given by the caller, while other keys such as "title" are
    // kept.
    given.emplace(cstr("#id"), cvar(999));
    const unsigned int titled = theater.createMovie(2, 2, 50, cvar(given));
    const cvar titledInfo = theater.movieInfo(titled);
    EXPECT_EQ(titledInfo.at(cstr("title")), cvar("clip"));
    EXPECT_EQ(titledInfo.at(cstr("#id")), cvar(int64_t(titled)));

    const CVector<cvar> movies = theater.getMovies();
    // Three accepted cases plus `bare` and `titled`; the refused creations left no movie behind.
    // The latest movie comes last.
    ASSERT_EQ(movies.size(), 5u);
    EXPECT_EQ(movies.back(), titledInfo);
    EXPECT_EQ(errorOf([&] { theater.movieInfo(77); }), "invalid movie: 77");
}

TEST_F(TheaterTest, FramesRoundTrip) {
    CTheater theater(cstr(path()), true, 1);
    const unsigned long w = 16, h = 8;
    const unsigned int id = theater.createMovie(w, h, 95, cvar());
    // Two clearly different colours, so a mix-up of the frames would fail the colour checks.
    const auto red = solidFrame(w, h, 200, 30, 40), blue = solidFrame(w, h, 20, 40, 220);
    theater.addFrame(id, const_cast<unsigned char*>(red.data()), cvar("first"));
    theater.addFrame(id, const_cast<unsigned char*>(blue.data()), cvar{cvar(2)});

    cvar info;
    // This overload allocates the pixels and hands them to the caller, who must release them with
    // std::free, hence the deleter.
    std::unique_ptr<unsigned char, decltype(&std::free)> first(theater.getFrame(id, 0, info), &std::free);
    ASSERT_TRUE(first);
    EXPECT_TRUE(isColour(first.get(), w * h, 200, 30, 40));
    EXPECT_EQ(info, cvar("first"));

    std::vector<unsigned char> into(w * h * 4);
    ASSERT_TRUE(theater.getFrame(id, 1, into.data(), info));
    EXPECT_TRUE(isColour(into.data(), w * h, 20, 40, 220));
    EXPECT_EQ(info, (cvar{cvar(2)}));

    // Past the last frame, beyond 32 bits and in a movie that does not exist: nothing, and info untouched.
    info = cvar("untouched");
    EXPECT_EQ(theater.getFrame(id, 2, info), nullptr);
    EXPECT_FALSE(theater.getFrame(id, 2, into.data(), info));
    // 4294967296 cut to 32 bits would be 0 and would wrongly find the first frame.
    EXPECT_EQ(theater.getFrame(id, 4294967296UL, info), nullptr);
    EXPECT_EQ(theater.getFrame(55, 0, info), nullptr);
    EXPECT_EQ(info, cvar("untouched"));

    EXPECT_EQ(errorOf([&] { theater.addFrame(id, nullptr, cvar()); }), "null movie frame");
    // Adding to an unknown movie is an error, whereas reading a frame from one just gives nothing.
    EXPECT_EQ(errorOf([&] { theater.addFrame(55, const_cast<unsigned char*>(red.data()), cvar()); }),
              "invalid movie: 55");
    EXPECT_EQ(errorOf([&] { theater.getFrame(id, 0, nullptr, info); }), "null movie frame destination");
}

TEST_F(TheaterTest, DeletionAndCompactionKeepTheOtherMovies) {
    const unsigned long w = 8, h = 8;
    const auto green = solidFrame(w, h, 30, 200, 30);
    {
        CTheater theater(cstr(path()), true, 1);
        for (int m = 0; m < 3; ++m) {
            // The ids are 1 to 3 while m runs from 0 to 2. Each info value encodes both frame and
            // movie: frame 2 of movie 3 has 2 * 10 + 2 = 22. The pixels are all alike, so this
            // value is what tells frames apart.
            const unsigned int id = theater.createMovie(w, h, 90, cvar());
            for (int f = 0; f < 4; ++f)
                theater.addFrame(id, const_cast<unsigned char*>(green.data()), cvar(f * 10 + m));
        }
        // Deleting a movie that does not exist is no error and leaves the others alone.
        theater.deleteMovie(42);
        // The middle movie goes, so compaction has to keep data stored both before and after the
        // gap.
        theater.deleteMovie(2);
        cvar info;
        EXPECT_EQ(theater.getFrame(2, 0, info), nullptr);
        EXPECT_EQ(errorOf([&] { theater.movieInfo(2); }), "invalid movie: 2");
        theater.compact();
        EXPECT_EQ(theater.getMovies().size(), 2u);
        for (const auto& entry : fs::directory_iterator(path() + "/database"))
            EXPECT_EQ(entry.path().filename().string().find(".compact"), std::string::npos);
        // Frames go on being appended after the compaction.
        theater.addFrame(3, const_cast<unsigned char*>(green.data()), cvar("late"));
    }
    // Reopening reads the compacted files from disk, including the frame appended after
    // compaction.
    CTheater theater(cstr(path()), false, 1);
    for (unsigned int id : {1u, 3u})
        for (unsigned long f = 0; f < 4; ++f) {
            cvar info;
            std::vector<unsigned char> pixels(w * h * 4);
            ASSERT_TRUE(theater.getFrame(id, f, pixels.data(), info)) << id << "/" << f;
            // m was id - 1 when the frames were written, so frame 2 of movie 3 again gives 22.
            EXPECT_EQ(info, cvar(int64_t(f * 10 + id - 1)));
            EXPECT_TRUE(isColour(pixels.data(), w * h, 30, 200, 30));
        }
    cvar info;
    std::vector<unsigned char> pixels(w * h * 4);
    // The late frame follows frames 0 to 3 of movie 3, so its index is 4.
    ASSERT_TRUE(theater.getFrame(3, 4, pixels.data(), info));
    EXPECT_EQ(info, cvar("late"));
    // Id 2 stays retired after deletion, compaction and reopening; numbering goes on after 3.
    EXPECT_EQ(theater.createMovie(2, 2, 1, cvar()), 4u);
}

} // namespace
} // namespace vx
