// Plain one-line text of values (diagnostics, error messages, logs), the JSON string escaper and
// the bare-key test shared with the KVON writer.
#pragma once

#include <ostream>

#include "vx/cvar/value_inline.h"

namespace vx {

// "{", the ":"-tag when the map has a "#" entry, the other entries sorted by key, "}".
void cOutputMap(std::ostream& os, const cvar::map_t& map);
// "{|", the members in ascending value order, "}".
void cOutputSet(std::ostream& os, const cvar::set_t& set);
// The name, then the arguments in parentheses separated by blanks.
std::ostream& operator<<(std::ostream& os, const cvar::cfunc& node);
// "[", the elements separated by blanks, "]".
std::ostream& operator<<(std::ostream& os, const CVector<cvar>& vector);
// `text` followed by the value's toString: the usual way to build an error message.
cstr operator+(const char* text, const cvar& value);

// Rewrites `text` in place with JSON string escapes; bytes from 0x7F up pass unchanged.
void jsonEscape(cstr& text);
// True when `text` may stand without quotes: an ASCII letter, "_" or "#", then letters, digits,
// "_" or "#" up to the end or the first zero byte.
bool kvonIsBare(const cstr& text);

} // namespace vx
