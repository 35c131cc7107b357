#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ClassSupport.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using MovieClass = InWorkingDirectory;

// ffprobe's report of the film's first video stream: codec, size, frames counted and frame rate.
std::string probe(const std::string& path) {
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=codec_name,width,height,nb_read_frames,r_frame_rate -of csv=p=0 '" +
                                path + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
            out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

// The one entry of the working directory that the movie made.
std::string movieDirectoryOf(const std::vector<std::string>& entries) {
    return entries.size() == 1 ? entries[0] : std::string("<") + std::to_string(entries.size()) + " entries>";
}

// The microsecond count a directory name encodes: 11 Base64 digits ("=" standing for "/") of the
// count's little-endian bytes, then the padding.
int64_t microsOfName(const std::string& name) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint8_t bytes[9] = {};
    for (size_t i = 0; i < 11; ++i) {
        const size_t digit = name[i] == '=' ? 63 : alphabet.find(name[i]);
        const size_t bit = i * 6;
        for (size_t b = 0; b < 6; ++b)
            if (digit >> (5 - b) & 1) bytes[(bit + b) / 8] |= uint8_t(0x80 >> ((bit + b) % 8));
    }
    uint64_t count = 0;
    for (size_t i = 0; i < 8; ++i)
        count |= uint64_t(bytes[i]) << (8 * i);
    return int64_t(count);
}

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(MovieClass, DirectoryIsNamedByTheClock) {
    testing::internal::CaptureStdout();
    const int64_t before = nowMicros();
    {
        const cvar movie = makeObject("Movie_drv", {cvar(8), cvar(8)});
        const int64_t after = nowMicros();
        const std::string name = movieDirectoryOf(entries());
        ASSERT_EQ(name.size(), 12u);
        EXPECT_EQ(name.back(), '=');
        EXPECT_GE(microsOfName(name), before);
        EXPECT_LE(microsOfName(name), after);
        // Two movies made at once get two directories.
        const cvar second = makeObject("Movie_drv", {cvar(8), cvar(8)});
        EXPECT_EQ(entries().size(), 2u);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(entries().empty());
}

TEST_F(MovieClass, CreationNeedsWidthAndHeight) {
    for (cvar::vector_t args : {cvar::vector_t{cvar(4)}, cvar::vector_t{cvar(4), cvar(4), cvar(4)}})
        EXPECT_EQ(errorOf([&] { makeObject("Movie_drv", std::move(args)); }), "invalid arguments");
    // The movie store's own checks decide the sizes; nothing is left behind.
    EXPECT_NE(errorOf([&] { makeObject("Movie_drv", {cvar(0), cvar(48)}); }), "<no error>");
    EXPECT_TRUE(entries().empty());
}

TEST_F(MovieClass, ThreeDrawFramesBecomeOneFilm) {
    testing::internal::CaptureStdout();
    std::string directory;
    {
        const cvar movie = makeObject("Movie_drv", {cvar(64), cvar(48)});
        directory = movieDirectoryOf(entries());
        EXPECT_EQ(directory.size(), 12u);
        EXPECT_EQ(directory.back(), '=');
        EXPECT_EQ(directory.find('/'), std::string::npos);
        EXPECT_TRUE(fs::is_directory(directory));

        const cvar draw = makeObject("Draw_drv", {cvar(64), cvar(48)});
        for (const double shade : {0.2, 0.5, 0.8}) {
            draw.call(cfunc("setFillColor", vec({shade, 0, 0, 1})));
            draw.call(cfunc("fillRect", vec({0, 0}), vec({64, 48})));
            movie.call(cfunc("addFrame", draw.call(cfunc("buffer"))));
        }
        movie.call(cfunc("encode", cvar("film.mp4"), cvar(25)));
        EXPECT_EQ(probe("film.mp4"), "h264,64,48,25/1,3\n");
        // The store refuses to overwrite a film; a second one into the movie's directory stays there.
        EXPECT_NE(errorOf([&] { movie.call(cfunc("encode", cvar("film.mp4"), cvar(25))); }), "<no error>");
        movie.call(cfunc("encode", cvar(directory + "/kept.mp4"), cvar(10)));
        EXPECT_EQ(probe(directory + "/kept.mp4"), "h264,64,48,10/1,3\n");
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "removing: " + (fs::current_path() / directory).string() + "\n");
    // The store's files are gone; the caller's film and with it the directory stay.
    std::vector<std::string> expected{directory, "film.mp4"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(directory))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"kept.mp4"});
}

TEST_F(MovieClass, DestructionRemovesTheStore) {
    testing::internal::CaptureStdout();
    {
        const cvar movie = makeObject("Movie_drv", {cvar(8), cvar(8)});
        const cvar draw = makeObject("Draw_drv", {cvar(8), cvar(8)});
        movie.call(cfunc("addFrame", draw.call(cfunc("buffer"))));
        EXPECT_EQ(entries().size(), 1u);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("removing: ", 0), 0u);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_TRUE(entries().empty());
}

TEST_F(MovieClass, RefusedFramesLeaveTheMovieUsable) {
    testing::internal::CaptureStdout();
    {
        const cvar movie = makeObject("Movie_drv", {cvar(16), cvar(8)});
        const cvar narrow = makeObject("Draw_drv", {cvar(8), cvar(8)});
        const cvar plot = makeObject("Plot_drv", {kvon("{width: 8, height: 8}")});
        plot.call(cfunc("plot"));
        struct Case {
            cvar frame;
            const char* message;
        };
        const Case cases[] = {
            {cvar(3), "var holds a non-pointer"},
            {cvar::pointer(nullptr), "null movie frame"},
            {narrow.call(cfunc("buffer")), "movie frame size mismatch"},
            {plot.call(cfunc("buffer")), "movie frame size mismatch"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(errorOf([&] { movie.call(cfunc("addFrame", c.frame)); }), c.message) << c.message;
        EXPECT_EQ(errorOf([&] { movie.call(cfunc("addFrame")); }), "invalid function: addFrame()");
        EXPECT_EQ(errorOf([&] { movie.call(cfunc("encode", cvar("zero.mp4"), cvar(0))); }),
                  "invalid movie frame rate or bitrate");

        // A buffer of the movie's size from either class is taken.
        const cvar draw = makeObject("Draw_drv", {cvar(16), cvar(8)});
        const cvar wide = makeObject("Plot_drv", {kvon("{width: 16, height: 8}")});
        wide.call(cfunc("plot"));
        movie.call(cfunc("addFrame", draw.call(cfunc("buffer"))));
        movie.call(cfunc("addFrame", wide.call(cfunc("buffer"))));
        movie.call(cfunc("encode", cvar("two.mp4"), cvar(5)));
        EXPECT_EQ(probe("two.mp4"), "h264,16,8,5/1,2\n");
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("removing: ", 0), 0u) << printed;
}

} // namespace
} // namespace vx::test
