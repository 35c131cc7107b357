// Pieces shared by value equality, ordering and hashing: payload views that read an absent
// payload as empty, the kind-pair key, the three-way comparisons of numbers, texts and bytes, and asking an
// object for a comparison.
#pragma once

#include <cmath>
#include <cstring>
#include <string_view>

#include "value/Payload.h"
#include "vx/cvar.h"

namespace vx::detail {

// Left tag and right tag as one key, so one switch decides the pair.
constexpr uint16_t kindPair(uint8_t left, uint8_t right) noexcept {
    return uint16_t(left << 8 | right);
}

// The kinds none stands below (its tag is smaller); with the other kinds none is incomparable.
constexpr bool noneBelow(uint8_t tag) noexcept {
    return tag == cvar::Null || tag == cvar::Buffer || tag == cvar::Packed;
}

template <class T> constexpr int threeWay(const T& a, const T& b) noexcept {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The bytes of a string or the name of a symbol.
inline std::string_view textOf(const cvar& v) noexcept {
    const cstr* s = v.t_ == cvar::String ? v.s_ : (v.sym_ ? &v.sym_->name : nullptr);
    return s ? std::string_view(*s) : std::string_view();
}

inline const cvar::vector_t& elementsOf(const cvar::vector_t* v) noexcept {
    return payloadOr(v);
}

inline const cvar::cfunc& nodeOf(const cvar::cfunc* f) {
    static const cvar::cfunc empty("");
    return f ? *f : empty;
}

// 2^63: floats from here up, and below its negation, lie outside the signed 64-bit range.
inline constexpr double two63 = 9223372036854775808.0;

// Unsigned byte-wise order over the common length, then the shorter first.
inline int compareBytes(const void* a, size_t na, const void* b, size_t nb) noexcept {
    const size_t common = na < nb ? na : nb;
    const int c = common ? std::memcmp(a, b, common) : 0;
    return c != 0 ? (c < 0 ? -1 : 1) : threeWay(na, nb);
}

inline int compareText(std::string_view a, std::string_view b) noexcept {
    return compareBytes(a.data(), a.size(), b.data(), b.size());
}

// Buffers and packed values; their bytes are reached only when there is something to compare,
// and a view then refuses.
inline int compareBuffers(const cvar& a, const cvar& b) {
    const uint64_t na = a.buf_->size(), nb = b.buf_->size();
    if (na == 0 || nb == 0) return threeWay(na, nb);
    const uint8_t* pa = a.buf_->requireOwning_().data();
    const uint8_t* pb = b.buf_->requireOwning_().data();
    return compareBytes(pa, na, pb, nb);
}

// An integer against a float, exactly: the integer is never converted to a double.
inline int compareIntFloat(int64_t i, double d) noexcept {
    if (std::isnan(d) || d >= two63) return -1;
    if (d < -two63) return 1;
    const double whole = std::trunc(d);
    const int64_t t = int64_t(whole);
    if (i != t) return i < t ? -1 : 1;
    const double fraction = d - whole;
    return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

// Floats: all NaNs equivalent and above every number; 0.0 and -0.0 equivalent.
inline int compareFloats(double a, double b) noexcept {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return int(na) - int(nb);
    return threeWay(a, b);
}

// Two values of the number kinds (integer or float) by numeric value.
inline int compareNumbers(const cvar& a, const cvar& b) noexcept {
    if (a.t_ == cvar::Integer)
        return b.t_ == cvar::Integer ? threeWay(a.i_, b.i_) : compareIntFloat(a.i_, b.d_);
    return b.t_ == cvar::Integer ? -compareIntFloat(b.i_, a.d_) : compareFloats(a.d_, b.d_);
}

// Asks an object value `method` with a copy of the other value; the answer as a truth value.
inline bool askObject(const cvar& object, const char* method, const cvar& other) {
    const cvar::cfunc node(method, other);
    return bool(object.call(node));
}

} // namespace vx::detail
