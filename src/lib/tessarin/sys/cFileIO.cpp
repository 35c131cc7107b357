// Whole-file output and input, and line-by-line reading, on the file layer.
#include "vx/cFileIO.h"

#include <fcntl.h>

#include <cstring>

#include "platform/File.h"
#include "sys/cFileIODetail.h"
#include "sys/cPathDetail.h"
#include "vx/CError.h"
#include "vx/CFileInfo.h"
#include "vx/cPath.h"

namespace vx {

namespace {

// Bytes requested per read, not a limit on line length: longer lines are gathered over several
// reads.
constexpr size_t kLineChunk = 16384;

} // namespace

namespace detail {

void writeWholeFile(const cstr& text, const cstr& path, int extraFlag) {
    // Called only for its checks, so that a NUL byte or an empty path throws before any file is
    // created or truncated.
    toFsPath(path);
    try {
        rk::Descriptor fd = rk::openFile(path, O_WRONLY | O_CREAT | extraFlag);
        rk::writeAll(fd.get(), text.data(), text.size(), path);
        // Closed explicitly so that an error at this point reaches the caller; the destructor
        // would close without reporting it.
        fd.close(path);
    } catch (const rk::FileError& e) {
        throwSystemError(operationOf(e, "open output file"), e);
    }
}

} // namespace detail

void cStrToFile(const cstr& text, const cstr& path) {
    detail::writeWholeFile(text, path, O_TRUNC);
}

void cAppendToFile(const cstr& text, const cstr& path) {
    detail::writeWholeFile(text, path, O_APPEND);
}

CBuffer cFileToBuffer(const cstr& path) {
    // Links are followed, so a link to a directory is refused as well.
    if (cFileInfo(path, true).type == CFileInfo::Type::directory)
        throw CError("input path is a directory: " + path);
    CBuffer buffer;
    buffer.readFile(path);
    return buffer;
}

void cForEachLine(const cstr& path, const std::function<bool(const cstr&)>& visitor) {
    detail::toFsPath(path);
    if (!visitor) throw CError("line visitor is empty");
    rk::Descriptor fd;
    char chunk[kLineChunk];
    cstr line;
    try {
        fd = rk::openFile(path, O_RDONLY);
        for (;;) {
            const uint64_t n = rk::readSome(fd.get(), chunk, sizeof chunk, path);
            if (n == 0) break;
            const char* p = chunk;
            const char* const end = chunk + n;
            while (p < end) {
                const char* feed = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
                if (!feed) {
                    // The unfinished tail waits in `line` for the next read: "ab\ncd" followed by
                    // "e\n" visits "ab" and then "cde".
                    line.append(p, end);
                    break;
                }
                line.append(p, feed);
                p = feed + 1;
                // Tested on the joined line, so a "\r\n" split between two reads still loses its
                // '\r'.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!visitor(line)) return; // the descriptor closes quietly
                line.clear();
            }
        }
    } catch (const rk::FileError& e) {
        detail::throwSystemError(detail::operationOf(e, "open input file"), e);
    }
    // A last line without '\n' is visited here; text that ends in '\n' leaves `line` empty and
    // adds no extra line. The visitor's answer no longer matters, as nothing is left to read.
    if (!line.empty()) visitor(line);
    try {
        fd.close(path);
    } catch (const rk::FileError& e) {
        detail::throwSystemError("close file", e);
    }
}

CVector<cstr> cReadLines(const cstr& path) {
    CVector<cstr> lines;
    cForEachLine(path, [&](const cstr& line) {
        // The visitor's argument is one string reused for every line, so it has to be copied.
        lines.push_back(line);
        return true;
    });
    return lines;
}

} // namespace vx
