// The direct reader of KVON data: maps, lists, strings, numbers and the words true, false and null,
// read in one pass without the expression parser.
#pragma once

#include <cstdint>

#include <vx/CParser.h>
#include <vx/cvar.h>

namespace vx::detail {

// Reads the whole text as one KVON value into `out`, appending the tokens the expression parser
// records for it. Returns false, with `out` and the added tokens unspecified, as soon as the text
// holds anything outside the data forms (operators, calls, heads, comments, escapes beyond the
// simple ones, environment references in extended mode) or any error: the caller then reads the
// same text with the expression parser, which gives the value or the positioned error. `scratch`
// holds the elements of open lists; it is left empty and keeps its capacity for the next text.
bool readDirectKVON(const char* text, uint64_t size, bool extended, cvar& out, CVector<ParseToken>& tokens,
                    cvar::vector_t& scratch);

} // namespace vx::detail
