// The re-spacer behind the parsers' format(): runs of spaces shortened, double-quoted strings
// unescaped, and a space after punctuation that is followed by a word.
#pragma once

#include "vx/cstr.h"

namespace vx::detail {

cstr respaced(const cstr& text);

} // namespace vx::detail
