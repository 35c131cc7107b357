// The archive file of a value, for the savers that choose their own temporary naming.
#pragma once

#include <vector>

#include "platform/File.h"
#include "vx/CBuffer.h"
#include "vx/cvar.h"

namespace vx::rk {

// A value's archive, ready to be written: made by encoding and compressing the value (the value model's
// errors), written by writeTo (the magic number, the child records and the main record; the file
// layer's FileError). The caller opens and commits the replacement.
class ArchiveImage {
public:
    ArchiveImage(const cvar& value, int level);
    ArchiveImage(const ArchiveImage&) = delete;
    ArchiveImage& operator=(const ArchiveImage&) = delete;

    // Once: the child buffers move into the file as they are written.
    void writeTo(Replacement& file);

private:
    CBuffer encoding_;
    std::vector<char> compressed_;
};

} // namespace vx::rk
