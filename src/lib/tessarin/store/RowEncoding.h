// Rows in data pages: a header with the number of stored elements, then elements 1 to n in the byte
// encoding of values, written inline. Element 0 of a row is its row-id slot and is never stored.
#pragma once

#include <cstdint>

#include "store/CFields.h"
#include "vx/CBuffer.h"
#include "vx/cvar.h"

namespace vx::detail {

// Header bytes: up to 15 elements in the lead byte; up to 255 after a count lead; beyond, a 64-bit count.
inline constexpr uint8_t kRowHeaderSmall = 169;
inline constexpr uint8_t kRowHeaderSmallMax = 15;
inline constexpr uint8_t kRowHeaderByte = 185;
inline constexpr uint8_t kRowHeaderWide = 9;

// Appends the stored form of a row with at least one element (element 0 is skipped). A pointer value
// anywhere in the row fails with the reader's error, as it could never be read back.
void encodeRow(const CVector<cvar>& row, CBuffer& out);

// Decodes the row at `offset` of a page of `size` bytes into `row`: element 0 the integer 0, unselected
// fields null. `path` names the page in errors.
void decodeRow(const CBuffer& page, uint64_t size, uint64_t offset, const CFields& selection,
               CVector<cvar>& row, const std::string& path);

// Decodes one value of a simple kind (null, Booleans, numbers, strings) at `cursor`; `out` may be null to
// step over it. False, with the cursor unmoved, for any other kind.
bool readFlat(const uint8_t*& cursor, const uint8_t* end, cvar* out);

// Steps over one encoded value whose type byte was already read.
void skipValue(CBuffer& buffer, uint8_t type);

// Little-endian readers that check their bytes remain; each stores its value in `out` when given one.
uint8_t readByte(const uint8_t*& cursor, const uint8_t* end);
uint64_t readU64(const uint8_t*& cursor, const uint8_t* end, cvar* out = nullptr);
int8_t readI8(const uint8_t*& cursor, const uint8_t* end, cvar* out = nullptr);
int16_t readI16(const uint8_t*& cursor, const uint8_t* end, cvar* out = nullptr);
int32_t readI32(const uint8_t*& cursor, const uint8_t* end, cvar* out = nullptr);
int64_t readI64(const uint8_t*& cursor, const uint8_t* end, cvar* out = nullptr);
float readF32(const uint8_t*& cursor, const uint8_t* end, cvar* out = nullptr);
double readF64(const uint8_t*& cursor, const uint8_t* end, cvar* out = nullptr);

} // namespace vx::detail
