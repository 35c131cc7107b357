/*
 * Checks how GLB bytes are split into JSON text and binary data, and how model files are read from
 * disk. The table cases turn a described file into bytes, parse them, and fold the result or the
 * exception's message into one string, so successes and refusals share one table. The disk cases
 * do the same for reading, with files made in a temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "render/model/Glb.h"
#include "support/Child.h"
#include "support/GlbBuilder.h"
#include "support/TempDir.h"

namespace vx::rk {
namespace {

using vx::test::bytesOf;
using vx::test::cBinChunk;
using vx::test::cJsonChunk;
using vx::test::GlbChunk;
using vx::test::GlbFile;

// "json=...;bin=<size>:<first byte>" or the exception's message.
std::string containerOf(const std::vector<uint8_t>& bytes) {
    try {
        const GLBContainer c = parseGLBContainer(bytes);
        std::string out = "json=" + c.jsonText + ";bin=" + std::to_string(c.binaryData.size());
        if (!c.binaryData.empty()) out += ":" + std::to_string(c.binaryData[0]);
        return out;
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// The empty third member leaves the declared chunk length to the builder; the overlong case sets
// it to disagree with the data.
GlbChunk json(std::string_view text) {
    return {cJsonChunk, bytesOf(text), {}};
}
GlbChunk bin(std::vector<uint8_t> data) {
    return {cBinChunk, std::move(data), {}};
}

TEST(GlbContainer, TableOfFiles) {
    struct Case {
        const char* name;
        GlbFile file;
        const char* expected;
    };
    auto withLengthDelta = [](int64_t delta) {
        GlbFile f{{json("{}")}};
        f.lengthDelta = delta;
        return f;
    };
    GlbFile truncated{{json("{}"), bin({1, 2, 3, 4})}};
    truncated.truncate = 8; // ends 4 bytes after the BIN chunk's start
    // The header's length has to shrink with the file, or the length check would refuse it before
    // the cut chunk header is looked at.
    truncated.lengthDelta = -8;
    // Declares 5 bytes while 4 are present, so the chunk reaches past the end although the file's
    // total length is right.
    GlbFile overlong{{json("{}"), {cBinChunk, {1, 2, 3, 4}, 5}}};
    GlbFile v1{{json("{}")}};
    v1.version = 1;
    // One more than the glTF magic 0x46546C67, so only the first byte differs in the file.
    GlbFile magic{{json("{}")}};
    magic.magic = 0x46546C68;
    // Expected rules: only spaces are trimmed from the end of the JSON, stopping at the first
    // other character; the last JSON chunk wins, but the first BIN chunk with data does; unknown
    // chunks are skipped, and order is free.
    const Case cases[] = {
        {"header only", GlbFile{}, "GLB file does not contain a JSON chunk"},
        {"length one more", withLengthDelta(1), "GLB length does not match file size"},
        {"length one less", withLengthDelta(-1), "GLB length does not match file size"},
        {"chunk header cut", truncated, "GLB chunk header exceeds file size"},
        {"chunk past the end", overlong, "GLB chunk exceeds file size"},
        {"version 1", v1, "Unsupported GLB version"},
        {"other magic", magic, "File is not a GLB asset"},
        {"trailing spaces", GlbFile{{json("{}   ")}}, "json={};bin=0"},
        {"trailing tab and line feed", GlbFile{{json("{} \t\n  ")}}, "json={} \t\n;bin=0"},
        {"two JSON chunks", GlbFile{{json("[1]"), json("[2]")}}, "json=[2];bin=0"},
        {"two BIN chunks", GlbFile{{json("{}"), bin({7}), bin({9, 9})}}, "json={};bin=1:7"},
        {"empty BIN first", GlbFile{{bin({}), json("{}"), bin({5, 6})}}, "json={};bin=2:5"},
        {"unknown chunk between", GlbFile{{json("{}"), {0x12345678, {1, 2, 3}, {}}, bin({8})}},
         "json={};bin=1:8"},
        {"BIN before JSON, odd lengths", GlbFile{{bin({3, 4, 5}), json("{ }")}}, "json={ };bin=3:3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(containerOf(c.file.bytes()), c.expected) << c.name;
    // One byte short of the 12-byte GLB header.
    EXPECT_EQ(containerOf(std::vector<uint8_t>(11, 0)), "GLB file is too small");
}

// The filesystem_error handler must come first, as that type derives from std::runtime_error and
// would otherwise be reported by its system-dependent message.
std::string readOutcome(const std::string& path) {
    try {
        return std::to_string(readModelFile(path).size()) + " bytes";
    } catch (const std::filesystem::filesystem_error&) {
        return "filesystem error";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(GlbContainer, ReadingFiles) {
    vx::test::TempDir dir;
    const std::string missing = dir.file("missing.glb");
    const std::string small = dir.file("small.glb");
    const std::string good = dir.file("good.glb");
    vx::test::writeFile(small, std::string(11, 'x'));
    const std::vector<uint8_t> bytes = vx::test::glbBytes("{}");
    vx::test::writeFile(good, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(readOutcome(missing), "Model file does not exist: " + missing);
    EXPECT_EQ(readOutcome(small), "GLB file is too small: " + small);
    // A directory does exist, so the outcome is a filesystem error and not the message for a
    // missing file.
    EXPECT_EQ(readOutcome(dir.path().string()), "filesystem error");
    EXPECT_EQ(readOutcome(good), std::to_string(bytes.size()) + " bytes");
    EXPECT_EQ(readModelFile(good), bytes);
}

TEST(GlbContainer, AFileTooLargeForALengthFieldIsNotRead) {
    vx::test::TempDir dir;
    const std::string path = dir.file("huge.glb");
    vx::test::writeFile(path, "glTF");
    // Cut to 32 bits this size would be 16, a plausible length, so the comparison has to be made
    // in 64 bits.
    std::filesystem::resize_file(path, (uint64_t(1) << 32) + 16); // sparse: nothing is written
    EXPECT_EQ(readOutcome(path), "GLB length does not match file size");
}

TEST(GlbContainer, AnUnreadableFileFailsToOpen) {
    vx::test::TempDir dir;
    const std::string path = dir.file("locked.glb");
    vx::test::writeFile(path, std::string(20, 'x'));
    // A child running as another user needs search permission on the directory; without it the
    // lookup could fail before the open does.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // Root reads any file: the child drops to nobody first.
    const vx::test::ChildReport report = vx::test::runInChildWithReport(20, [&] {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return std::string("no nobody");
        return readOutcome(path);
    });
    EXPECT_EQ(report.ending(), "exit 0");
    EXPECT_EQ(report.text, "Failed to open model file: " + path);
}

} // namespace
} // namespace vx::rk
