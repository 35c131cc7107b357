// Whole-file output and input, and line-by-line reading.
#pragma once

#include <functional>

#include "vx/CBuffer.h"
#include "vx/cstr.h"
#include "vx/cvar/containers.h"

namespace vx {

// Creates or truncates the file and writes `text`.
void cStrToFile(const cstr& text, const cstr& path);
// Creates the file if needed and appends `text`.
void cAppendToFile(const cstr& text, const cstr& path);
// Every byte of the file in a new owning buffer, cursor at the start.
CBuffer cFileToBuffer(const cstr& path);
// Calls `visitor` with each line (without "\n" or "\r\n") until it returns false or the file ends.
void cForEachLine(const cstr& path, const std::function<bool(const cstr&)>& visitor);
CVector<cstr> cReadLines(const cstr& path);

} // namespace vx
