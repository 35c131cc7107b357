// Export of movies as H.264 films: the real ffmpeg, checked with ffprobe, and a fake ffmpeg put first on
// the search path of the login shell (through HOME and its profile, in a child process) to see the command
// line, the frame stream, failures and the encoder slots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Child.h"
#include "support/ErrorOf.h"
#include "support/FailingWrite.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "vx/CTheater.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// A movie of `frames` frames, each a different grey.
unsigned int makeMovie(CTheater& theater, unsigned long width, unsigned long height, int frames) {
    const unsigned int id = theater.createMovie(width, height, 90, cvar());
    for (int f = 0; f < frames; ++f) {
        std::vector<unsigned char> pixels(width * height * 4, static_cast<unsigned char>(40 + 50 * f));
        theater.addFrame(id, pixels.data(), cvar(f));
    }
    return id;
}

std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    ::pclose(pipe);
    return output;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(TheaterEncodeTest, RealFfmpegWritesAnH264Film) {
    // The encoder's login shell reads the login files of a HOME of the test's own.
    const test::OwnHome home;
    test::TempDir dir;
    CTheater theater(cstr(dir.file("theater")), true, 2);
    const unsigned int id = makeMovie(theater, 64, 48, 3);
    const std::string film = dir.file("out.mp4");
    theater.encode(id, cstr(film), 25, 2000);
    const std::string probe =
        commandOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                      "stream=codec_name,width,height,nb_read_frames -of "
                      "default=noprint_wrappers=1 '" +
                      film + "'");
    EXPECT_EQ(lines(probe),
              (std::vector<std::string>{"codec_name=h264", "width=64", "height=48", "nb_read_frames=3"}));
    // ffmpeg refuses to overwrite a film; its exit status and message reach the caller, and the film
    // that was there stays as it was.
    const std::string before = test::readFile(film);
    const std::string error = errorOf([&] { theater.encode(id, cstr(film), 25, 2000); });
    EXPECT_EQ(error.rfind("ffmpeg failed (1): " + film + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_EQ(test::readFile(film), before);
}

// Runs `body` in a child whose HOME has a login profile that makes the encoder's writes to the file whose
// path ends with `suffix` stop after `bytes` bytes; returns what it returned or "exit ...".
std::string withFailingFilmWrites(const std::string& suffix, uint64_t bytes,
                                  const std::function<std::string()>& body) {
    test::TempDir home;
    test::writeFailingWriteProfile(home.path().string(), suffix, bytes);
    const test::ChildReport report = test::runInChildWithReport(120, [&] {
        ::setenv("HOME", home.path().c_str(), 1);
        return body();
    });
    if (report.ending() != "exit 0") return report.ending() + ": " + report.text;
    return report.text;
}

// ffmpeg 5.1 ends with status 0 when it cannot write the end of the film, and with 1 when it cannot write
// its start: either way the export fails with what ffmpeg said, and no film is left.
TEST(TheaterEncodeTest, AFilmThatFfmpegFailedToWriteIsAnErrorAndRemoved) {
    test::TempDir dir;
    struct Case {
        uint64_t bytes;
        int status;
        const char* what;
    };
    const Case cases[] = {{48, 0, "Error writing trailer of "}, {0, 1, "Could not write header"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string film = dir.file("film-" + std::to_string(c.bytes) + ".mp4");
        const std::string error =
            withFailingFilmWrites("/film-" + std::to_string(c.bytes) + ".mp4", c.bytes, [&] {
                CTheater theater(cstr(dir.file("theater-" + std::to_string(c.bytes))), true, 1);
                const unsigned int id = makeMovie(theater, 64, 48, 3);
                return errorOf([&] { theater.encode(id, cstr(film), 25, 2000); });
            });
        EXPECT_EQ(error.rfind("ffmpeg failed (" + std::to_string(c.status) + "): " + film + ": " + c.what, 0),
                  0u)
            << error;
        EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(fs::symlink_status(film)));
    }
    // With room for the whole film the same export through the same preloaded library succeeds.
    const std::string film = dir.file("whole.mp4");
    const std::string error = withFailingFilmWrites("/whole.mp4", 1 << 30, [&] {
        CTheater theater(cstr(dir.file("theater-whole")), true, 1);
        const unsigned int id = makeMovie(theater, 64, 48, 3);
        return errorOf([&] { theater.encode(id, cstr(film), 25, 2000); });
    });
    EXPECT_EQ(error, "<no error>");
    EXPECT_TRUE(fs::is_regular_file(film));
}

TEST(TheaterEncodeTest, RefusalsBeforeAnyEncoderStarts) {
    // The encoder's login shell reads the login files of a HOME of the test's own.
    const test::OwnHome home;
    test::TempDir dir;
    CTheater theater(cstr(dir.file("theater")), true, 1);
    const unsigned int odd = makeMovie(theater, 641, 480, 1);
    const unsigned int empty = theater.createMovie(64, 48, 50, cvar());
    const unsigned int good = makeMovie(theater, 16, 16, 1);
    const std::string out = dir.file("out.mp4");
    struct Case {
        unsigned int id;
        std::string path;
        unsigned long rate, bitrate;
        std::string error;
    };
    const Case cases[] = {
        {good, out, 0, 100, "invalid movie frame rate or bitrate"},
        {good, out, 25, 0, "invalid movie frame rate or bitrate"},
        {good, out, 2147483648UL, 100, "invalid movie frame rate or bitrate"},
        {good, out, 25, 9223372036854776UL, "invalid movie frame rate or bitrate"},
        {good, "", 25, 100, "invalid movie output path"},
        {good, std::string("a\0b", 3), 25, 100, "invalid movie output path"},
        {99, out, 25, 100, "invalid movie: 99"},
        {odd, out, 25, 100, "H.264 movies require even dimensions"},
        {empty, out, 25, 100, "movie has no frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(errorOf([&] { theater.encode(c.id, cstr(c.path), c.rate, c.bitrate); }), c.error);
        EXPECT_FALSE(fs::exists(out));
    }
    // Every refusal gave its slot back.
    theater.encode(good, cstr(out), 1, 1);
    EXPECT_TRUE(fs::exists(out));
}

// A directory whose login profile puts a fake ffmpeg first on the search path.
class FakeEncoder {
public:
    // `body` is the script after its first lines; LOG names a file in the directory. `profile` is more of
    // the login profile.
    explicit FakeEncoder(const std::string& body, const std::string& profile = "") {
        fs::create_directory(dir_.file("bin"));
        const std::string script = dir_.file("bin/ffmpeg");
        // FILM is the last argument, the film's path.
        std::string text = "#!/bin/bash\nLOG='" + log() + "'\nfor FILM; do :; done\n" + body;
        test::writeFile(script, text);
        fs::permissions(script, fs::perms::owner_all);
        test::writeFile(dir_.file(".bash_profile"), "PATH='" + dir_.file("bin") + "':\"$PATH\"\n" + profile);
    }
    std::string home() const { return dir_.path().string(); }
    std::string log() const { return dir_.file("log"); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    std::string logText() const { return fs::exists(log()) ? test::readFile(log()) : std::string(); }

private:
    test::TempDir dir_;
};

// Runs `body` in a child whose HOME is the fake encoder's; returns what it returned or "exit ...".
std::string withFakeEncoder(const FakeEncoder& fake, const std::function<std::string()>& body) {
    const test::ChildReport report = test::runInChildWithReport(120, [&] {
        ::setenv("HOME", fake.home().c_str(), 1);
        try {
            return body();
        } catch (const CError& e) {
            return "error: " + std::string(e.message());
        }
    });
    if (report.ending() != "exit 0") return report.ending() + ": " + report.text;
    return report.text;
}

TEST(TheaterEncodeTest, CommandLineAndFrameStream) {
    test::TempDir dir;
    // The fake records its arguments one per line and the size of its input.
    FakeEncoder fake("printf '%s\\n' \"$@\" > \"$LOG\"\nwc -c | tr -d ' ' >> \"$LOG\"\n");
    const std::string quoted = dir.file("it's a film.mp4");
    const std::string report = withFakeEncoder(fake, [&] {
        CTheater theater(cstr(dir.file("theater")), true, 1);
        const unsigned int id = makeMovie(theater, 640, 480, 3);
        theater.encode(id, cstr(quoted), 25, 2000);
        return std::string("done");
    });
    ASSERT_EQ(report, "done");
    const std::vector<std::string> expected = {
        "-nostdin", "-hide_banner", "-loglevel", "error",         "-n",   "-f",
        "rawvideo", "-video_size",  "640x480",   "-pixel_format", "rgba", "-framerate",
        "25",       "-i",           "pipe:0",    "-an",           "-b:v", "2000k",
        "-c:v",     "libx264",      "-pix_fmt",  "yuv420p",       quoted, std::to_string(3 * 640 * 480 * 4)};
    EXPECT_EQ(lines(fake.logText()), expected);
}

TEST(TheaterEncodeTest, RelativeOutputPathIsTakenFromTheWorkingDirectory) {
    test::TempDir dir;
    FakeEncoder fake("printf '%s\\n' \"$@\" > \"$LOG\"\ncat > /dev/null\n");
    const std::string report = withFakeEncoder(fake, [&] {
        CTheater theater(cstr(dir.file("theater")), true, 1);
        const unsigned int id = makeMovie(theater, 4, 4, 1);
        if (::chdir(dir.path().c_str()) != 0) return std::string("chdir failed");
        theater.encode(id, cstr("films/../clip.mp4"), 10, 10);
        return std::string("done");
    });
    ASSERT_EQ(report, "done");
    const std::vector<std::string> args = lines(fake.logText());
    ASSERT_FALSE(args.empty());
    // Made absolute, not normalised.
    EXPECT_EQ(args.back(), dir.path().string() + "/films/../clip.mp4");
}

TEST(TheaterEncodeTest, EncoderFailuresReachTheCaller) {
    test::TempDir dir;
    {
        FakeEncoder fake("cat > /dev/null\necho 'boom: bad input' >&2\nexit 3\n");
        const std::string report = withFakeEncoder(fake, [&] {
            CTheater theater(cstr(dir.file("a")), true, 1);
            const unsigned int id = makeMovie(theater, 8, 8, 2);
            const std::string first = errorOf([&] { theater.encode(id, cstr(dir.file("a.mp4")), 5, 5); });
            // The slot came back: a second export runs (and fails) the same way.
            return first + "|" + errorOf([&] { theater.encode(id, cstr(dir.file("a.mp4")), 5, 5); });
        });
        const std::string failed = "ffmpeg failed (3): " + dir.file("a.mp4") + ": boom: bad input\n";
        EXPECT_EQ(report, failed + "|" + failed);
    }
    // Status 0 after an error message is a failure too; an encoder that fails before it has read the
    // frames has its report as the cause, not the frames that could not be delivered. Either way the
    // film the encoder made is removed.
    struct FailedRun {
        const char* script;
        const char* name;
        unsigned long side;
        int frames;
        const char* expected;
    };
    for (const FailedRun& run : {
             FailedRun{"cat > /dev/null\n: > \"$FILM\"\necho 'cannot finish' >&2\nexit 0\n", "c", 8, 2,
                       "ffmpeg failed (0): {film}: cannot finish\n"},
             FailedRun{": > \"$FILM\"\necho 'no room' >&2\nexit 1\n", "d", 512, 4,
                       "ffmpeg failed (1): {film}: no room\n"},
         }) {
        SCOPED_TRACE(run.name);
        const std::string film = dir.file(std::string(run.name) + ".mp4");
        FakeEncoder fake(run.script);
        const std::string report = withFakeEncoder(fake, [&] {
            CTheater theater(cstr(dir.file(run.name)), true, 1);
            const unsigned int id = makeMovie(theater, run.side, run.side, run.frames);
            return errorOf([&] { theater.encode(id, cstr(film), 5, 5); });
        });
        std::string expected = run.expected;
        expected.replace(expected.find("{film}"), 6, film);
        EXPECT_EQ(report, expected);
        EXPECT_FALSE(fs::exists(fs::symlink_status(film)));
    }
    {
        // A file that was there before the export is not the export's: it stays.
        test::writeFile(dir.file("e.mp4"), "someone's film");
        FakeEncoder fake("cat > /dev/null\necho \"File '$FILM' already exists. Exiting.\" >&2\nexit 1\n");
        const std::string report = withFakeEncoder(fake, [&] {
            CTheater theater(cstr(dir.file("e")), true, 1);
            const unsigned int id = makeMovie(theater, 8, 8, 1);
            return errorOf([&] { theater.encode(id, cstr(dir.file("e.mp4")), 5, 5); });
        });
        EXPECT_EQ(report, "ffmpeg failed (1): " + dir.file("e.mp4") + ": File '" + dir.file("e.mp4") +
                              "' already exists. Exiting.\n");
        EXPECT_EQ(test::readFile(dir.file("e.mp4")), "someone's film");
    }
    {
        // An encoder that ends without reading: the frames cannot be delivered, which is not a success.
        FakeEncoder fake("exit 0\n");
        const std::string report = withFakeEncoder(fake, [&] {
            CTheater theater(cstr(dir.file("b")), true, 1);
            const unsigned int id = makeMovie(theater, 512, 512, 4);
            return errorOf([&] { theater.encode(id, cstr(dir.file("b.mp4")), 5, 5); });
        });
        EXPECT_NE(report, "<no error>");
        EXPECT_NE(report.rfind("exit ", 0), 0u) << report;
        EXPECT_NE(report.rfind("signal ", 0), 0u) << report;
    }
}

TEST(TheaterEncodeTest, WhatTheLoginFilesPrintIsNoEncoderReport) {
    test::TempDir dir;
    const std::string noisy = "echo 'warning from a login file' >&2\n";
    {
        FakeEncoder fake("cat > /dev/null\n: > \"$FILM\"\n", noisy);
        const std::string report = withFakeEncoder(fake, [&] {
            CTheater theater(cstr(dir.file("a")), true, 1);
            const unsigned int id = makeMovie(theater, 8, 8, 2);
            return errorOf([&] { theater.encode(id, cstr(dir.file("a.mp4")), 5, 5); });
        });
        EXPECT_EQ(report, "<no error>");
        EXPECT_TRUE(fs::is_regular_file(dir.file("a.mp4")));
    }
    {
        FakeEncoder fake("cat > /dev/null\necho 'boom' >&2\nexit 3\n", noisy);
        const std::string report = withFakeEncoder(fake, [&] {
            CTheater theater(cstr(dir.file("b")), true, 1);
            const unsigned int id = makeMovie(theater, 8, 8, 2);
            return errorOf([&] { theater.encode(id, cstr(dir.file("b.mp4")), 5, 5); });
        });
        EXPECT_EQ(report, "ffmpeg failed (3): " + dir.file("b.mp4") + ": boom\n");
    }
}

// The fake logs its start, waits for a release file, then logs its end.
const char* kHeldEncoder = "echo start >> \"$LOG\"\nwhile [ ! -e \"$LOG.release\" ]; do sleep 0.01; done\n"
                           "cat > /dev/null\necho end >> \"$LOG\"\n";

TEST(TheaterEncodeTest, OneSlotRunsOneExportAtATime) {
    test::TempDir dir;
    FakeEncoder fake(kHeldEncoder);
    const std::string report = withFakeEncoder(fake, [&] {
        CTheater theater(cstr(dir.file("theater")), true, 1);
        const unsigned int id = makeMovie(theater, 4, 4, 1);
        std::string errors[2];
        std::thread first(
            [&] { errors[0] = errorOf([&] { theater.encode(id, cstr(dir.file("1.mp4")), 5, 5); }); });
        if (!waitFor([&] { return fake.logText() == "start\n"; })) return std::string("first did not start");
        std::thread second(
            [&] { errors[1] = errorOf([&] { theater.encode(id, cstr(dir.file("2.mp4")), 5, 5); }); });
        // Other operations of the store go on while exports run and wait.
        theater.createMovie(2, 2, 1, cvar());
        test::writeFile(fake.log() + ".release", "");
        first.join();
        second.join();
        return errors[0] + "|" + errors[1];
    });
    EXPECT_EQ(report, "<no error>|<no error>");
    EXPECT_EQ(fake.logText(), "start\nend\nstart\nend\n");
}

TEST(TheaterEncodeTest, DestructionWaitsForARunningExport) {
    test::TempDir dir;
    FakeEncoder fake(kHeldEncoder);
    const std::string report = withFakeEncoder(fake, [&] {
        CTheater* theater = new CTheater(cstr(dir.file("theater")), true, 1);
        // Frames larger than a pipe holds, so the export is still reading frames when the store goes.
        const unsigned int id = makeMovie(*theater, 128, 128, 8);
        std::string error = "not run";
        std::thread exporter(
            [&] { error = errorOf([&] { theater->encode(id, cstr(dir.file("x.mp4")), 5, 5); }); });
        if (!waitFor([&] { return fake.logText() == "start\n"; })) return std::string("export did not start");
        std::atomic<bool> destroyed{false};
        std::thread destroyer([&] {
            delete theater;
            destroyed = true;
        });
        test::writeFile(fake.log() + ".release", "");
        destroyer.join();
        exporter.join();
        return error + (destroyed ? "|destroyed" : "");
    });
    EXPECT_EQ(report, "<no error>|destroyed");
    EXPECT_EQ(fake.logText(), "start\nend\n");
}

} // namespace
} // namespace vx
