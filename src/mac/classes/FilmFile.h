// Encoding a movie into a film file below the current working directory.
#pragma once

#include "vx/CTheater.h"
#include "vx/cstr.h"

namespace vx::rk {

// Encodes movie `id` of `theater` into the relative `path`, found as writeFile finds its file (links
// never followed, nothing outside the working directory). The encoder writes into a fresh private
// directory beside the target, and the film is renamed into place: a link at the target is replaced,
// any other entry there refused with "movie output file exists: " and the path.
void encodeFilm(CTheater& theater, unsigned int id, const cstr& path, unsigned long framesPerSecond,
                unsigned long bitrate);

} // namespace vx::rk
