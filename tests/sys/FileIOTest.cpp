// Whole-file output and input, and line-by-line reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "sys/SysSupport.h"
#include "vx/cFileIO.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

// Copies each line into a std::string, which lets a whole file be compared with one expected list.
// Errors from the reading pass through to the caller.
std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    for (const cstr& line : cReadLines(cstr(path)))
        lines.push_back(line);
    return lines;
}

using Lines = std::vector<std::string>;

TEST(FileIOTest, LinesSplitAtLineFeeds) {
    test::TempDir dir;
    // A line feed ends a line, and one CR directly before it is dropped: "a\r\r\n" gives "a\r". A
    // CR without a following line feed is content. A final line feed opens no further empty line,
    // so "\n" is one empty line and an empty file has none. NUL bytes are ordinary content, hence
    // the explicit lengths.
    const std::pair<std::string, Lines> cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r", {"a\r"}},
        {"a\r\r\n", {"a\r"}},
        {"", {}},
        {"\n", {""}},
        {"\r\n", {""}},
        {"x\n\r", {"x", "\r"}},
        {std::string("n\0l\n", 4), {std::string("n\0l", 3)}},
    };
    for (const auto& [text, lines] : cases) {
        test::writeFile(dir.file("t"), text);
        // PrintToString escapes the control characters, so a failing case can be recognized in the
        // output.
        EXPECT_EQ(linesOf(dir.file("t")), lines) << testing::PrintToString(text);
    }
}

// A line longer than one read chunk, and a CR LF split across the first chunk boundary.
TEST(FileIOTest, LinesSpanReadChunks) {
    test::TempDir dir;
    // With 16383 letters in front, the CR is byte 16384, the last of the first chunk, and the LF
    // is the first byte of the next one. A reader that looked for the pair inside one chunk would
    // leave the CR on the line.
    const std::string first(16383, 'a');
    // 40000 bytes exceed two chunks of 16384, so the line has to be collected over several reads.
    const std::string longLine(40000, 'q');
    test::writeFile(dir.file("t"), first + "\r\n" + longLine + "\nz");
    const Lines lines = linesOf(dir.file("t"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines[1], longLine);
    EXPECT_EQ(lines[2], "z");
}

TEST(FileIOTest, VisitorStopsTheReading) {
    test::TempDir dir;
    test::writeFile(dir.file("t"), "one\ntwo\nthree\n");
    std::vector<std::string> seen;
    cForEachLine(cstr(dir.file("t")), [&](const cstr& line) {
        seen.push_back(line);
        // The answer false ends the reading after the line it was given for: "two" is still
        // recorded, "three" is not delivered.
        return line != "two";
    });
    EXPECT_EQ(seen, (Lines{"one", "two"}));
    // The answer for a last line without a line feed does not matter.
    test::writeFile(dir.file("u"), "only");
    // Without this the lines of the first file would still be in the list.
    seen.clear();
    cForEachLine(cstr(dir.file("u")), [&](const cstr& line) {
        seen.push_back(line);
        return false;
    });
    EXPECT_EQ(seen, (Lines{"only"}));
}

TEST(FileIOTest, LineReadingFailures) {
    test::TempDir dir;
    test::writeFile(dir.file("t"), "x\n");
    const cstr missing(dir.file("missing"));
    const cstr directory(dir.path().string());
    const auto count = [](const cstr&) { return true; };
    EXPECT_EQ(errorOf([&] { cForEachLine(cstr(dir.file("t")), nullptr); }), "line visitor is empty");
    // Both arguments are bad here and the path is the one reported, which fixes the order of the
    // two checks.
    EXPECT_EQ(errorOf([&] { cForEachLine("", nullptr); }), "empty path");
    EXPECT_EQ(errorOf([&] { cForEachLine(missing, count); }),
              test::systemError("open input file", missing, ENOENT));
    // On Linux a directory can be opened for reading and fails only at the first read, so the
    // message says "read" and not "open".
    EXPECT_EQ(errorOf([&] { cForEachLine(directory, count); }),
              test::systemError("read input file", directory, EISDIR));
    // An error of the visitor passes unchanged.
    EXPECT_EQ(errorOf([&] {
                  cForEachLine(cstr(dir.file("t")), [](const cstr&) -> bool { throw CError("stop"); });
              }),
              "stop");
}

TEST(FileIOTest, WriteAndAppend) {
    test::TempDir dir;
    const cstr path(dir.file("w"));
    // Appending creates the file when it does not exist yet.
    cAppendToFile("ab", path);
    // The length of 2 keeps the leading NUL; measured as a C string this text would be empty.
    cAppendToFile(cstr("\0c", 2), path);
    EXPECT_EQ(test::readFile(path), std::string("ab\0c", 4));
    // The earlier content is replaced completely: the new text is shorter than the old four bytes,
    // and nothing of them may remain at the end.
    cStrToFile("new", path);
    EXPECT_EQ(test::readFile(path), "new");
    // Writing an empty text still empties the file and leaves it in place.
    cStrToFile("", path);
    EXPECT_TRUE(fs::exists(path.c_str()));
    EXPECT_EQ(fs::file_size(path.c_str()), 0u);
    // 3 MiB plus 17 bytes, so the size is no multiple of a usual block size and a partial last
    // write would show.
    const std::string big(3 * 1048576 + 17, 'b');
    cStrToFile(big, path);
    EXPECT_EQ(test::readFile(path), big);
}

TEST(FileIOTest, NewFilesGetTheCreationModeUnderTheUmask) {
    test::TempDir dir;
    // The umask belongs to the whole process, so it is put back right after the write, before the
    // helper or a later test creates files.
    const mode_t old = ::umask(027);
    cStrToFile("x", cstr(dir.file("m")));
    ::umask(old);
    // The file is created with 0666, and the mask takes away group write and all rights of others:
    // 0666 & ~027 = 0640.
    EXPECT_EQ(test::modeOf(dir.file("m")), 0640u);
}

TEST(FileIOTest, WriteFailures) {
    test::TempDir dir;
    test::writeFile(dir.file("plain"), "x");
    // The parent is a regular file, so the open fails with ENOTDIR whatever rights the user has;
    // this also works as root.
    const cstr below(dir.file("plain/child"));
    EXPECT_EQ(errorOf([&] { cStrToFile("x", below); }),
              test::systemError("open output file", below, ENOTDIR));
    EXPECT_EQ(errorOf([&] { cAppendToFile("x", cstr(dir.path().string())); }),
              test::systemError("open output file", dir.path().string(), EISDIR));
    EXPECT_EQ(errorOf([] { cStrToFile("x", cstr("a\0", 2)); }), "path contains a NUL byte");
    // On Linux /dev/full can be opened but rejects writes with ENOSPC, which exercises a failure
    // after a successful open. The check skips this part where the device is absent or not
    // writable.
    if (::access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(errorOf([] { cStrToFile("x", "/dev/full"); }),
                  test::systemError("write file", "/dev/full", ENOSPC));
    }
}

TEST(FileIOTest, WholeFileIntoABuffer) {
    test::TempDir dir;
    // Eight bytes: three binary ones, then a space and "tail". The space also ends the \xff
    // escape, and the length keeps the NUL from cutting the text short.
    const std::string bytes("\x01\x00\xff tail", 8);
    test::writeFile(dir.file("b"), bytes);
    // The target is relative to the directory holding the link, so "b" is the file written above.
    fs::create_symlink("b", dir.file("link"));
    CBuffer buffer = cFileToBuffer(cstr(dir.file("link")));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()), bytes);
    // The buffer is positioned at its first byte, ready for reading, and holds its own bytes
    // instead of viewing foreign memory.
    EXPECT_EQ(buffer.position(), 0u);
    EXPECT_FALSE(buffer.isView());
    const cstr directory(dir.path().string());
    // Unlike line reading, which reports a failed read, this call refuses a directory with a
    // message of its own.
    EXPECT_EQ(errorOf([&] { cFileToBuffer(directory); }), "input path is a directory: " + directory);
    const cstr missing(dir.file("missing"));
    EXPECT_EQ(errorOf([&] { cFileToBuffer(missing); }), "failed to open input file: " + missing);
}

} // namespace
} // namespace vx
