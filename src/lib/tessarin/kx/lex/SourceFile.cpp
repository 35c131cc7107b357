/*
 * Reads a whole source file and turns the file layer's exceptions into the parsers' own, choosing
 * the message by the step that failed and its error number.
 */
#include "kx/lex/SourceFile.h"

#include <cerrno>

#include "platform/File.h"
#include "vx/CError.h"
#include "vx/cLimits.h"

namespace vx::detail {

std::vector<uint8_t> readSourceFile(const cstr& path, const cstr& tooLargeMessage) {
    // System calls take the path as a null-terminated string, so it would be cut at the null and
    // could name another file.
    if (path.find('\0') != cstr::npos) throw CError("embedded null character in file path");
    try {
        return rk::readAll(path, cMaxSourceSize);
    } catch (const rk::FileError& e) {
        switch (e.step()) {
        case rk::FileStep::open: throw CError("failed to open input file: " + path);
        case rk::FileStep::size:
            // Excess size is the one failure reported as a parse error, with a position in the
            // file.
            if (e.error() == EFBIG) throw CParseError(path + ":1: " + tooLargeMessage, 1);
            throw CError("failed to read input file size: " + path);
        case rk::FileStep::read:
            if (e.error() == EISDIR) throw CError("input file is not a regular file: " + path);
            throw CError("failed to read input file: " + path);
        default: throw CError("failed to read input file: " + path);
        }
    }
}

} // namespace vx::detail
