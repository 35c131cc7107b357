#pragma once
// JPEG images through the library's JPEG decoder.

#include "image/Decoders.h"

namespace vx::rk {

bool isJPEG(ImageBytes bytes);
bool decodeJPEG(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out);

} // namespace vx::rk
