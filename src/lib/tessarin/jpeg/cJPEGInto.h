#pragma once
// Decoding into pixels the caller holds, for callers that account for the pixels' memory before it
// is taken.

#include <cstddef>

namespace vx {

// Decodes as cReadJPEG does, into `pixels`: room for `width` x `height` RGBA pixels, the size the
// caller read from the frame header. Throws as cReadJPEG does, and with "JPEG decoding failed: image
// size does not match its buffer" when the image has another size.
void cReadJPEGInto(void* data, size_t size, unsigned char* pixels, size_t width, size_t height);

} // namespace vx
