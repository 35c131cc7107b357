// Whole-file output and input, and line-by-line reading.
#include "vx/cFileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/Descriptor.h"
#include "vx/CError.h"
#include "vx/CFileInfo.h"
#include "vx/cPath.h"

namespace vx {

namespace {
constexpr size_t kLineChunk = 16384;
}

namespace detail {

void writeWholeFile(const cstr& text, const cstr& path, int extraFlag) {
    toFsPath(path);
    rk::Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extraFlag, 0666));
    if (fd.get() < 0) throwSystemError("open output file", path, errno);
    rk::writeAll(fd.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), path);
    fd.close(path);
}

} // namespace detail

void cStrToFile(const cstr& text, const cstr& path) {
    detail::writeWholeFile(text, path, O_TRUNC);
}

void cAppendToFile(const cstr& text, const cstr& path) {
    detail::writeWholeFile(text, path, O_APPEND);
}

CBuffer cFileToBuffer(const cstr& path) {
    if (cFileInfo(path, true).type == CFileInfo::Type::directory)
        throw CError("input path is a directory: " + path);
    CBuffer buffer;
    buffer.readFile(path);
    return buffer;
}

void cForEachLine(const cstr& path, const std::function<bool(const cstr&)>& visitor) {
    detail::toFsPath(path);
    if (!visitor) throw CError("line visitor is empty");
    rk::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) detail::throwSystemError("open input file", path, errno);
    char chunk[kLineChunk];
    cstr line;
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) detail::throwSystemError("read input file", path, errno);
        if (n == 0) break;
        const char* p = chunk;
        const char* const end = chunk + n;
        while (p < end) {
            const char* feed = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            if (!feed) {
                line.append(p, end);
                break;
            }
            line.append(p, feed);
            p = feed + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!visitor(line)) return; // the descriptor closes quietly
            line.clear();
        }
    }
    if (!line.empty()) visitor(line);
    fd.close(path);
}

CVector<cstr> cReadLines(const cstr& path) {
    CVector<cstr> lines;
    cForEachLine(path, [&](const cstr& line) {
        lines.push_back(line);
        return true;
    });
    return lines;
}

} // namespace vx
