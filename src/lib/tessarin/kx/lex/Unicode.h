// Lookups of the C++-dialect lexer on the Unicode tables: character names, identifier classes and the
// test for normalization form C.
#pragma once

#include "kx/lex/UnicodeTables.h"

#include <vx/cvar/containers.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace vx::detail::cppUnicode {

// The value byte of the range holding c, 0 when no range holds it.
std::uint8_t rangeValue(std::span<const Range> table, std::uint32_t c) noexcept;
// Whether c is in the range table (starts, continues) with a non-zero value.
inline bool inRanges(std::span<const Range> table, std::uint32_t c) noexcept {
    return rangeValue(table, c) != 0;
}

// What the source pass asks of a code point, in one lookup: its identifier classes (as inRanges
// on starts and continues gives them) and whether it is settled for the normalization test, that
// is a starter with quick-check value Yes, which isNFC steps over without a further look.
enum CodePointTrait : std::uint8_t {
    identifierStart = 1,
    identifierContinue = 2,
    settledForNFC = 4,
};
std::uint8_t codePointTraits(std::uint32_t c) noexcept;

// The code point of a character name, alias or derived name (matched exactly); all bits set when
// no name matches.
std::uint32_t lookupName(const char* name, std::size_t length) noexcept;

// Appends the full canonical decomposition of c (c itself when it has none).
void decompose(std::uint32_t c, CVector<std::uint32_t>& out);

// The normalization form C of a sequence: decomposed, canonically ordered and composed.
CVector<std::uint32_t> toNFC(const CVector<std::uint32_t>& codePoints);

// Whether the sequence is in normalization form C; allocates only when the quick check is not sure.
bool isNFC(const CVector<std::uint32_t>& codePoints);

} // namespace vx::detail::cppUnicode
