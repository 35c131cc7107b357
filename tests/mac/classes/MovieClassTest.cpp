#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ClassSupport.h"
#include "support/Child.h"
#include "support/FailingWrite.h"
#include "support/TempDir.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
// The encoder's login shell reads the login files of a HOME of the test's own.
class MovieClass : public InWorkingDirectory {
    OwnHome home_;
};

// ffprobe's report of the film's first video stream: codec, size, frames counted and frame rate.
std::string probe(const std::string& path) {
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=codec_name,width,height,nb_read_frames,r_frame_rate -of csv=p=0 '" +
                                path + "'";
    return test::shellOutput(command);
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

// A frame is read only from a Draw or Plot object that still lives.
TEST_F(MovieClass, OnlyLiveDrawingBuffersAreFrames) {
    testing::internal::CaptureStdout();
    {
        const cvar movie = makeObject("Movie_drv", {cvar(8), cvar(8)});
        cvar freed;
        {
            const cvar draw = makeObject("Draw_drv", {cvar(8), cvar(8)});
            freed = draw.call(cfunc("buffer"));
        }
        std::vector<uint8_t> own(8 * 8 * 4, 0);
        for (const cvar& frame : {freed, cvar::pointer(own.data())})
            EXPECT_EQ(errorOf([&] { movie.call(cfunc("addFrame", frame)); }),
                      "movie frame is not a live drawing buffer");
        const cvar draw = makeObject("Draw_drv", {cvar(8), cvar(8)});
        movie.call(cfunc("addFrame", draw.call(cfunc("buffer"))));
        movie.call(cfunc("encode", cvar("one.mp4"), cvar(5)));
        EXPECT_EQ(probe("one.mp4"), "h264,8,8,5/1,1\n");
    }
    testing::internal::GetCapturedStdout();
}

// Films follow the rules of every output file: nothing outside the working directory, no link followed.
TEST_F(MovieClass, FilmsStayBelowTheWorkingDirectory) {
    testing::internal::CaptureStdout();
    const TempDir outside;
    {
        const cvar movie = makeObject("Movie_drv", {cvar(16), cvar(8)});
        const std::string directory = movieDirectoryOf(entries());
        const cvar draw = makeObject("Draw_drv", {cvar(16), cvar(8)});
        movie.call(cfunc("addFrame", draw.call(cfunc("buffer"))));
        const auto encode = [&](const std::string& path) {
            return errorOf([&] { movie.call(cfunc("encode", cvar(path), cvar(25))); });
        };
        for (const std::string& path :
             {std::string("../escape.mp4"), outside.file("absolute.mp4"), std::string("sub/../film.mp4")})
            EXPECT_EQ(encode(path), "output path is outside the working directory: " + path);
        // A link in a directory's place is not followed.
        fs::create_directory_symlink(outside.path(), "away");
        EXPECT_EQ(encode("away/film.mp4"), "failed to open output file: away/film.mp4");
        // A dangling link at the target is replaced by the film.
        fs::create_symlink(outside.file("through-link.mp4"), "film-link.mp4");
        EXPECT_EQ(encode("film-link.mp4"), "<no error>");
        EXPECT_FALSE(fs::is_symlink("film-link.mp4"));
        EXPECT_EQ(probe("film-link.mp4"), "h264,16,8,25/1,1\n");
        // A film that is there stays.
        EXPECT_EQ(encode("film-link.mp4"), "movie output file exists: film-link.mp4");
        // Nothing is left of the encoder's private directories.
        std::vector<std::string> expected{"away", directory, "film-link.mp4"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(), expected);
    }
    EXPECT_TRUE(entriesOf(outside.path()).empty());
    testing::internal::GetCapturedStdout();
}

// The first directory of PATH that holds an executable `name`.
std::string onPath(const std::string& name) {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(':', start), path.size());
        const std::string candidate = path.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return name;
}

// A link planted at the target while the encoder runs is replaced, and what it names stays untouched.
TEST_F(MovieClass, ALinkPlantedDuringTheEncodeIsReplaced) {
    testing::internal::CaptureStdout();
    const TempDir outside, tools;
    const std::string ffmpeg = onPath("ffmpeg");
    // An ffmpeg that plants the link, then runs the real one.
    {
        std::ofstream script(tools.file("ffmpeg"));
        script << "#!/bin/sh\nln -s '" << outside.file("planted.mp4") << "' '"
               << (fs::current_path() / "film.mp4").string() << "'\nexec '" << ffmpeg << "' \"$@\"\n";
    }
    ::chmod(tools.file("ffmpeg").c_str(), 0755);
    // The encoder starts in a login shell, which sets PATH from the profiles: the home's one comes last.
    std::ofstream(tools.file(".bash_profile")) << "PATH='" << tools.path().string() << "':$PATH\n";
    const std::string previous = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", tools.path().c_str(), 1);
    std::string failure;
    {
        const cvar movie = makeObject("Movie_drv", {cvar(16), cvar(8)});
        const cvar draw = makeObject("Draw_drv", {cvar(16), cvar(8)});
        movie.call(cfunc("addFrame", draw.call(cfunc("buffer"))));
        failure = errorOf([&] { movie.call(cfunc("encode", cvar("film.mp4"), cvar(25))); });
    }
    ::setenv("HOME", previous.c_str(), 1);
    EXPECT_EQ(failure, "<no error>");
    EXPECT_FALSE(fs::is_symlink("film.mp4"));
    EXPECT_EQ(probe("film.mp4"), "h264,16,8,25/1,1\n");
    EXPECT_TRUE(entriesOf(outside.path()).empty());
    testing::internal::GetCapturedStdout();
}

// A film that the encoder failed to write (its writes stop as on a full disk, through a library that the
// login profile of a HOME of the test's own preloads) is an error that names the film by the caller's
// path, and nothing is left at that path, nor of the encoder's private directory.
TEST_F(MovieClass, AFilmThatFailedToWriteLeavesNothing) {
    testing::internal::CaptureStdout();
    const TempDir home;
    const std::string previous = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::vector<std::string> errors;
    {
        const cvar movie = makeObject("Movie_drv", {cvar(16), cvar(8)});
        const std::string directory = movieDirectoryOf(entries());
        const cvar draw = makeObject("Draw_drv", {cvar(16), cvar(8)});
        movie.call(cfunc("addFrame", draw.call(cfunc("buffer"))));
        // After 48 bytes ffmpeg cannot write the end of the film and ends with 0; with none, its start,
        // and it ends with 1.
        for (const uint64_t bytes : {48, 0}) {
            writeFailingWriteProfile(home.path().string(), "/film.mp4", bytes);
            ::setenv("HOME", home.path().c_str(), 1);
            errors.push_back(errorOf([&] { movie.call(cfunc("encode", cvar("film.mp4"), cvar(25))); }));
            ::setenv("HOME", previous.c_str(), 1);
            EXPECT_EQ(entries(), std::vector<std::string>{directory});
        }
        // With room the movie writes its film.
        errors.push_back(errorOf([&] { movie.call(cfunc("encode", cvar("film.mp4"), cvar(25))); }));
        EXPECT_EQ(probe("film.mp4"), "h264,16,8,25/1,1\n");
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[2], "<no error>");
    errors.pop_back();
    EXPECT_EQ(errors[0].rfind("ffmpeg failed (0): film.mp4: Error writing trailer of film.mp4: ", 0), 0u)
        << errors[0];
    EXPECT_EQ(errors[1].rfind("ffmpeg failed (1): film.mp4: Could not write header", 0), 0u) << errors[1];
    for (const std::string& error : errors) {
        EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
        EXPECT_EQ(error.find("/proc/self/fd/"), std::string::npos) << error;
    }
}

} // namespace
} // namespace vx::test
