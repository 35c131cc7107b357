// Row encoding: the writer, the fast reader of simple values, and the stepping over unselected fields.
#include "store/RowEncoding.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "vx/CError.h"
#include "vx/cvar/encoding.h"

namespace vx::detail {

namespace {

// Type bytes of the value encoding that the row reader handles itself.
enum TypeByte : uint8_t {
    kNone = 1,
    kNull = 2,
    kFalse = 3,
    kTrue = 4,
    kInt64 = 5,
    kFloat64 = 6,
    kString64 = 7,
    kSymbol64 = 8,
    kVector64 = 9,
    kFunction64 = 10,
    kMap64 = 11,
    kBuffer32 = 12,
    kPacked32 = 13,
    kPointer = 15,
    kSet64 = 16,
    kPositioned = 19,
    // In each range from a First to a Last the type byte itself carries the value or the length:
    // subtracting First gives 0 to 127 here and 0 to 15 in the ranges further down.
    kSmallIntFirst = 20,
    kSmallIntLast = 147,
    kInt8 = 148,
    kInt16 = 149,
    kInt32 = 150,
    kFloat32 = 151,
    kShortStringFirst = 152,
    kShortStringLast = 167,
    kString8 = 168,
    // The row header bytes share these values: kRowHeaderSmall equals this one, kRowHeaderByte
    // equals kVector8 and kRowHeaderWide equals kVector64, so a row starts just as an encoded
    // vector does.
    kShortVectorFirst = 169,
    kShortVectorLast = 184,
    kVector8 = 185,
    kShortMapFirst = 186,
    kShortMapLast = 201,
    kMap8 = 202,
    kShortSymbolFirst = 203,
    kShortSymbolLast = 218,
    kSymbol8 = 219,
    kShortFunctionFirst = 220,
    kShortFunctionLast = 235,
    kFunction8 = 236,
    kInlineBuffer = 237,
    kInlinePacked = 238,
    kSet8 = 239,
};

// A map key length of this value is followed by a 32-bit length.
constexpr uint8_t kLongMapKey = 255;

[[noreturn]] void truncated() {
    throw CError("truncated buffer");
}

// Compares the bytes left with `count` instead of forming `cursor + count`, since a 64-bit length
// read from a damaged page could carry the pointer past the end of the address space. `cursor`
// must not lie beyond `end`, or the difference would turn into a huge unsigned number.
[[gnu::always_inline]] inline void need(const uint8_t* cursor, const uint8_t* end, uint64_t count) {
    if (uint64_t(end - cursor) < count) truncated();
}

template <class T> [[gnu::always_inline]] inline T readLE(const uint8_t*& cursor, const uint8_t* end) {
    need(cursor, end, sizeof(T));
    T value;
    // The bytes of a page stand at any alignment, so the number is copied out and not read through
    // a cast pointer. They are taken in the order in which they lie, which gives the stored number
    // on a little-endian host.
    std::memcpy(&value, cursor, sizeof(T));
    cursor += sizeof(T);
    return value;
}

[[gnu::always_inline]] inline void readString(const uint8_t*& cursor, const uint8_t* end, uint64_t length,
                                              cvar* out) {
    need(cursor, end, length);
    const char* text = reinterpret_cast<const char*>(cursor);
    // The cursor moves before `out` is looked at, so that stepping over a text and reading it end
    // at the same place.
    cursor += length;
    if (!out) return;
    // A row read into again keeps its text values' storage: the next row's text takes their place.
    if (out->t_ == cvar::String && out->s_) {
        out->s_->assign(text, length);
        out->h_ = cvar::String;
        return;
    }
    *out = cvar(cstr(text, length));
}

// Replaces `out` by a value that owns nothing; an old value that owns nothing either is simply
// overwritten.
[[gnu::always_inline]] inline void storePlain(cvar* out, cvar&& value) {
    // Rests on the order of the type tags: a value tagged up to cvar::Float has nothing to
    // release, so a new one may be built over it without running a destructor. Other values go
    // through the assignment.
    if (out->t_ <= cvar::Float)
        new (out) cvar(std::move(value));
    else
        *out = std::move(value);
}

// Stores a number read from a row in `out` when given one.
template <class Stored> [[gnu::always_inline]] inline void storeNumber(Stored value, cvar* out) {
    if (out) storePlain(out, cvar(value));
}

// Stepping over encoded bytes of a view.
void skipBytes(CBuffer& buffer, uint64_t count) {
    const uint64_t at = buffer.require(count);
    buffer.seek(at + count);
}

void skipValues(CBuffer& buffer, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        skipValue(buffer, buffer.readByte());
}

void skipMap(CBuffer& buffer, uint64_t entries) {
    const uint64_t at = buffer.position();
    // An entry takes at least two bytes, one for the key length and one for the value's type, so
    // 10 bytes left allow at most 5 entries. A larger count is refused before the loop starts.
    if (entries > (buffer.size() - at) / 2) throw CError("truncated map");
    for (uint64_t i = 0; i < entries; ++i) {
        uint64_t keyLength = buffer.readByte();
        // Keys of up to 254 bytes have their length in the one byte; 255 is no length itself but
        // announces the 32-bit one.
        if (keyLength == kLongMapKey) keyLength = buffer.readNumber<uint32_t>();
        skipBytes(buffer, keyLength);
        skipValue(buffer, buffer.readByte());
    }
}

// After the name come the arguments, encoded as a vector in any of its three forms: lead byte 171
// means two arguments, 185 takes the count from the next byte, 9 from the next eight. Each
// argument is then stepped over as a value of its own.
void skipFunction(CBuffer& buffer, uint64_t nameLength) {
    skipBytes(buffer, nameLength);
    const uint8_t header = buffer.readByte();
    uint64_t arguments;
    if (header >= kShortVectorFirst && header <= kShortVectorLast)
        arguments = header - kShortVectorFirst;
    else if (header == kVector64)
        arguments = buffer.readNumber<uint64_t>();
    else if (header == kVector8)
        arguments = buffer.readByte();
    else
        throw CError("invalid function argument encoding");
    skipValues(buffer, arguments);
}

// Picks the shortest of the three forms that decodeRow accepts: 3 elements give the single byte
// 172, 200 elements give 185 and 200, and 300 elements give 9 followed by the count in 64 bits.
void writeHeader(CBuffer& out, uint64_t n) {
    if (n <= kRowHeaderSmallMax) {
        out.writeByte(uint8_t(kRowHeaderSmall + n));
    } else if (n <= 255) {
        const uint8_t bytes[2] = {kRowHeaderByte, uint8_t(n)};
        out.write(bytes, 2);
    } else {
        out.writeByte(kRowHeaderWide);
        out.writeNumber<uint64_t>(n);
    }
}

} // namespace

uint8_t readByte(const uint8_t*& cursor, const uint8_t* end) {
    return readLE<uint8_t>(cursor, end);
}

// Integers are widened to int64_t and floats to double for `out`, while the caller gets the number
// back in its stored type. A read past `end` throws before the cursor or `out` has changed.
#define VX_TYPED_READER(name, T, Stored)                                                                     \
    T name(const uint8_t*& cursor, const uint8_t* end, cvar* out) {                                          \
        const T value = readLE<T>(cursor, end);                                                              \
        if (out) *out = cvar(Stored(value));                                                                 \
        return value;                                                                                        \
    }
// Numbers from 2^63 upwards arrive in `out` as negative integers; the returned value stays
// unsigned.
VX_TYPED_READER(readU64, uint64_t, int64_t)
VX_TYPED_READER(readI8, int8_t, int64_t)
VX_TYPED_READER(readI16, int16_t, int64_t)
VX_TYPED_READER(readI32, int32_t, int64_t)
VX_TYPED_READER(readI64, int64_t, int64_t)
VX_TYPED_READER(readF32, float, double)
VX_TYPED_READER(readF64, double, double)
#undef VX_TYPED_READER

namespace {

// The flat reader itself, inlined into the row decoder's loop.
[[gnu::always_inline]] inline bool readFlatValue(const uint8_t*& cursor, const uint8_t* end, cvar* out) {
    need(cursor, end, 1);
    const uint8_t type = *cursor;
    // Reading goes on with a copy of the cursor, so neither an unsupported type nor a truncated
    // value moves the caller's position.
    const uint8_t* at = cursor + 1;
    // Type byte 62 is the number 42 with no further bytes; in the branch below, 157 announces a
    // text of 5 bytes.
    if (type >= kSmallIntFirst && type <= kSmallIntLast) {
        storeNumber(int64_t(type - kSmallIntFirst), out);
    } else if (type >= kShortStringFirst && type <= kShortStringLast) {
        readString(at, end, type - kShortStringFirst, out);
    } else {
        switch (type) {
        case kNull:
            if (out) storePlain(out, cvar());
            break;
        case kFalse:
        case kTrue:
            if (out) storePlain(out, cvar(type == kTrue));
            break;
        case kInt64: storeNumber(readLE<int64_t>(at, end), out); break;
        case kFloat64: storeNumber(readLE<double>(at, end), out); break;
        case kInt8: storeNumber(int64_t(readLE<int8_t>(at, end)), out); break;
        case kInt16: storeNumber(int64_t(readLE<int16_t>(at, end)), out); break;
        case kInt32: storeNumber(int64_t(readLE<int32_t>(at, end)), out); break;
        case kFloat32: storeNumber(double(readLE<float>(at, end)), out); break;
        case kString8: {
            const uint8_t length = readLE<uint8_t>(at, end);
            readString(at, end, length, out);
            break;
        }
        case kString64: {
            const uint64_t length = readLE<uint64_t>(at, end);
            readString(at, end, length, out);
            break;
        }
        // Returns before the cursor is written back: the caller can hand the same type byte to the
        // general decoder.
        default: return false;
        }
    }
    cursor = at;
    return true;
}

} // namespace

bool readFlat(const uint8_t*& cursor, const uint8_t* end, cvar* out) {
    return readFlatValue(cursor, end, out);
}

void skipValue(CBuffer& buffer, uint8_t type) {
    // One such object exists for each level of nesting, alive until the values inside are passed,
    // as skipValues, skipMap and skipFunction call back into this function.
    cvar::CReadDepth_ depth;
    // These type bytes are the whole value, so nothing is left to step over.
    if ((type >= kNone && type <= kTrue) || (type >= kSmallIntFirst && type <= kSmallIntLast)) return;
    if (type >= kShortStringFirst && type <= kShortStringLast)
        return skipBytes(buffer, type - kShortStringFirst);
    if (type >= kShortVectorFirst && type <= kShortVectorLast)
        return skipValues(buffer, type - kShortVectorFirst);
    if (type >= kShortMapFirst && type <= kShortMapLast) return skipMap(buffer, type - kShortMapFirst);
    if (type >= kShortSymbolFirst && type <= kShortSymbolLast)
        return skipBytes(buffer, type - kShortSymbolFirst);
    if (type >= kShortFunctionFirst && type <= kShortFunctionLast)
        return skipFunction(buffer, type - kShortFunctionFirst);
    switch (type) {
    case kInt64:
    case kFloat64:
    case kPointer: return skipBytes(buffer, 8); // pointers come only from rows of earlier writers
    case kString64:
    case kSymbol64: return skipBytes(buffer, buffer.readNumber<uint64_t>());
    case kVector64:
    case kSet64: return skipValues(buffer, buffer.readNumber<uint64_t>());
    case kFunction64: return skipFunction(buffer, buffer.readNumber<uint64_t>());
    case kMap64: return skipMap(buffer, buffer.readNumber<uint64_t>());
    case kBuffer32:
    case kPacked32:
    case kInt32:
    case kFloat32: return skipBytes(buffer, 4);
    // Eight bytes stand before a complete value with a type byte of its own.
    case kPositioned: skipBytes(buffer, 8); return skipValue(buffer, buffer.readByte());
    case kInt8: return skipBytes(buffer, 1);
    case kInt16: return skipBytes(buffer, 2);
    // The length is read as the argument, hence before skipBytes takes its position: the skip
    // starts behind the length byte.
    case kString8:
    case kSymbol8: return skipBytes(buffer, buffer.readByte());
    case kVector8:
    case kSet8: return skipValues(buffer, buffer.readByte());
    case kMap8: return skipMap(buffer, buffer.readByte());
    case kFunction8: return skipFunction(buffer, buffer.readByte());
    // Here a 32-bit length is followed by that many bytes, unlike kBuffer32 and kPacked32, where
    // four bytes end the value.
    case kInlineBuffer:
    case kInlinePacked: return skipBytes(buffer, buffer.readNumber<uint32_t>());
    default: throw CError("invalid type: " + std::to_string(type));
    }
}

void encodeRow(const CVector<cvar>& row, CBuffer& out) {
    // Needs the row-id slot to be there: for an empty row the unsigned subtraction would wrap. A
    // row with that slot alone is stored as the single header byte 169.
    const uint64_t n = row.size() - 1;
    writeHeader(out, n);
    for (uint64_t i = 1; i <= n; ++i)
        row[i].store_<1 | cRefusePointers, unsigned long>(out, row[i].h_);
}

void decodeRow(const CBuffer& page, uint64_t size, uint64_t offset, const CFields& selection,
               CVector<cvar>& row, const std::string& path) {
    if (offset >= size) throw CError("invalid buffer offset");
    const uint8_t* const start = page.data();
    const uint8_t* cursor = start + offset;
    const uint8_t* const end = start + size;
    const uint8_t header = readLE<uint8_t>(cursor, end);
    uint64_t n;
    if (header >= kRowHeaderSmall && header <= kRowHeaderSmall + kRowHeaderSmallMax)
        n = header - kRowHeaderSmall;
    else if (header == kRowHeaderWide)
        n = readLE<uint64_t>(cursor, end);
    else if (header == kRowHeaderByte)
        n = readByte(cursor, end);
    else
        throw CError("invalid row encoding: " + path);
    // An element takes at least one byte, so a count above the bytes left cannot be right.
    // Checking it here keeps a damaged header from asking for a huge allocation and `n + 1` from
    // overflowing.
    if (uint64_t(end - cursor) < n) throw CError("invalid row size: " + path);
    // Elements already in `row` stay in place, which is what lets readString reuse the storage of
    // their texts.
    row.resize(n + 1);
    // The row's elements and the selection read once: a store into a value's tag byte may alias any
    // byte, so they would be read again for every element.
    cvar* const values = row.data();
    const bool all = selection.all;
    const uint8_t* const flags = selection.fields.data();
    const uint64_t flagCount = selection.fields.size();
    storePlain(&values[0], cvar(int64_t(0)));
    uint64_t i = 1;
    for (; i <= n; ++i) {
        // Two inlined readers: the one that steps over a value decodes nothing.
        if (all || (i < flagCount && flags[i] != 0)) {
            // Leaving the loop keeps `i` and the cursor at the element that was refused, so the
            // loop below starts with that very element.
            if (!readFlatValue(cursor, end, &values[i])) break;
        } else {
            storePlain(&values[i], cvar());
            if (!readFlatValue(cursor, end, nullptr)) break;
        }
    }
    if (i > n) return;
    // From the first element of another kind on: the general decoder over a view of the page.
    CBuffer view(page, uint64_t(cursor - start));
    // There is no way back to the fast reader: in a row of five elements with a vector in third
    // place, 1 and 2 are read above and 3 to 5 here, even if 4 and 5 are plain numbers.
    for (; i <= n; ++i) {
        if (selection.selected(i)) {
            row[i].restore_(view);
        } else {
            row[i] = cvar();
            skipValue(view, view.readByte());
        }
    }
}

} // namespace vx::detail
