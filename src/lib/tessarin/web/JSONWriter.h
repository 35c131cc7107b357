// The JSON text that the web clients send: one value as indented, multi-line JSON, with fixed
// encodings for the kinds that plain JSON lacks.
#pragma once

#include <ostream>

#include "vx/cvar.h"

namespace vx {

// Writes `value` at the indentation `indent` (callers start with the empty text) and returns `os`.
// None, buffer, packed and pointer values throw "invalid type: " and their text, and a value nested
// cMaxJSONDepth levels deep throws as well; what was written before stays on the stream. No line
// break follows the last character.
std::ostream& writeJSON(std::ostream& os, const cvar& value, cstr indent);

} // namespace vx
