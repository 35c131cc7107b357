// The table of index value kinds: for each kind its width, order, least and greatest value, value form
// and name. The paged index template is written over this table only; a new kind is a new row here and in
// the list of value kinds (`VX_INDEX_VALUE_KINDS`, vx/CTableIndex_.h), not new index code.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "vx/CTableIndex_.h"
#include "vx/cvar.h"

namespace vx {

template <class V> struct IndexKind;

// What every floating kind answers where a NaN would enter an index or bound a walk.
inline constexpr const char* kNaNIndexValue = "NaN is not a valid index value";

namespace detail {

// The bits of a 64-bit half as a signed integer: a half of 2^63 or more shows as a negative number.
inline cvar halfToVar(uint64_t half) {
    return cvar(int64_t(half));
}

// Integers that leave an index keep their sign: signed kinds sign-extended, unsigned ones zero-extended,
// 64-bit unsigned values as the same 64 bits.
template <std::integral T> cvar integerToVar(T value) {
    if constexpr (std::is_signed_v<T>)
        return cvar(int64_t(value));
    else
        return cvar(int64_t(uint64_t(value)));
}

// The parts of a vector value form, read with the value model's vector access (a value that is no
// vector fails there); null when the form has not `count` parts.
inline const cvar::vector_t* partsOf(const cvar& form, uint64_t count) {
    const cvar::vector_t& parts = form.asVector();
    return parts.size() == count ? &parts : nullptr;
}

// Each half through the value model's unsigned 64-bit conversion: an integer keeps its 64 bits.
inline cuint128 halvesToHash(const cvar& high, const cvar& low) {
    return (cuint128(static_cast<unsigned long long>(high)) << 64) | static_cast<unsigned long long>(low);
}

// The value form of a composite key: [group high, group low, value].
template <class T> cvar indexValueToVar(const CMultiIndexValue_<T>& key) {
    const cuint128 group = key.group;
    const T value = key.value;
    return cvar{halfToVar(uint64_t(group >> 64)), halfToVar(uint64_t(group)), IndexKind<T>::toVar(value)};
}

} // namespace detail

// The integral kinds, one row per type; the name is the kind's text in index metadata.
template <std::integral V> struct IndexKind<V> {
    static constexpr const char* name() {
        if constexpr (std::is_same_v<V, unsigned char>)
            return "unsigned char";
        else if constexpr (std::is_same_v<V, signed char>)
            return "signed char";
        else if constexpr (std::is_same_v<V, unsigned short>)
            return "unsigned short";
        else if constexpr (std::is_same_v<V, short>)
            return "short";
        else if constexpr (std::is_same_v<V, unsigned int>)
            return "unsigned int";
        else if constexpr (std::is_same_v<V, int>)
            return "int";
        else if constexpr (std::is_same_v<V, unsigned long long>)
            return "unsigned long long";
        else if constexpr (std::is_same_v<V, long long>)
            return "long long";
        else
            static_assert(sizeof(V) == 0, "not an index kind");
    }
    static bool less(V a, V b) noexcept { return a < b; }
    static V minimum() noexcept { return std::numeric_limits<V>::min(); }
    static V maximum() noexcept { return std::numeric_limits<V>::max(); }
    static bool orderable(V) noexcept { return true; }
    static cvar toVar(V value) { return detail::integerToVar(value); }
    // Read back with the value model's numeric conversion (low bits of an integer, a float toward zero);
    // a value that has no numeric form fails there.
    static bool fromVar(const cvar& form, V& value) {
        value = static_cast<V>(form);
        return true;
    }
};

// The floating kinds: IEEE 754 order in their own precision (negative zero equal to positive zero),
// from negative infinity; NaN has no place in the order. Page files hold the raw IEEE 754 values.
template <std::floating_point V> struct IndexKind<V> {
    static constexpr const char* name() {
        if constexpr (std::is_same_v<V, float>)
            return "float";
        else if constexpr (std::is_same_v<V, double>)
            return "double";
        else
            static_assert(sizeof(V) == 0, "not an index kind");
    }
    static bool less(V a, V b) noexcept { return a < b; }
    static V minimum() noexcept { return -std::numeric_limits<V>::infinity(); }
    static V maximum() noexcept { return std::numeric_limits<V>::infinity(); }
    static bool orderable(V value) noexcept { return !std::isnan(value); }
    static cvar toVar(V value) { return cvar(double(value)); }
    // Read back with the value model's numeric conversion, rounded to the precision; a NaN is read as
    // such and refused by `orderable`.
    static bool fromVar(const cvar& form, V& value) {
        value = static_cast<V>(form);
        return true;
    }
};

// The 128-bit hash of a value: unsigned order, value form [high, low].
template <> struct IndexKind<cuint128> {
    static constexpr const char* name() { return "unsigned __int128"; }
    static bool less(cuint128 a, cuint128 b) noexcept { return a < b; }
    static cuint128 minimum() noexcept { return 0; }
    static cuint128 maximum() noexcept { return ~cuint128(0); }
    static bool orderable(cuint128) noexcept { return true; }
    static cvar toVar(cuint128 value) {
        return cvar{detail::halfToVar(uint64_t(value >> 64)), detail::halfToVar(uint64_t(value))};
    }
    static bool fromVar(const cvar& form, cuint128& value) {
        const cvar::vector_t* parts = detail::partsOf(form, 2);
        if (!parts) return false;
        value = detail::halvesToHash((*parts)[0], (*parts)[1]);
        return true;
    }
};

namespace detail {
template <class T> constexpr auto makeCompositeName() {
    constexpr std::string_view prefix = "vx::CMultiIndexValue_<";
    constexpr std::string_view value = IndexKind<T>::name();
    std::array<char, prefix.size() + value.size() + 2> text{};
    size_t at = 0;
    for (char c : prefix)
        text[at++] = c;
    for (char c : value)
        text[at++] = c;
    text[at] = '>';
    return text;
}
} // namespace detail

// Composite keys: by group key (unsigned 128-bit), then by the value in T's order.
template <class T> struct IndexKind<CMultiIndexValue_<T>> {
    using Key = CMultiIndexValue_<T>;
    static constexpr auto compositeName = detail::makeCompositeName<T>();
    // "vx::CMultiIndexValue_<" + the value kind's name + ">", made at compile time.
    static constexpr const char* name() { return compositeName.data(); }
    static bool less(const Key& a, const Key& b) noexcept {
        const cuint128 ga = a.group, gb = b.group;
        if (ga != gb) return ga < gb;
        return IndexKind<T>::less(a.value, b.value);
    }
    static Key minimum() noexcept { return Key{0, IndexKind<T>::minimum()}; }
    static Key maximum() noexcept { return Key{~cuint128(0), IndexKind<T>::maximum()}; }
    static bool orderable(const Key& key) noexcept {
        const T value = key.value;
        return IndexKind<T>::orderable(value);
    }
    static cvar toVar(const Key& key) { return detail::indexValueToVar(key); }
    static bool fromVar(const cvar& form, Key& key) {
        const cvar::vector_t* parts = detail::partsOf(form, 3);
        T value{};
        // The group halves are unsigned 64-bit; the value part is read by its own kind.
        if (!parts || !IndexKind<T>::fromVar((*parts)[2], value)) return false;
        key.group = detail::halvesToHash((*parts)[0], (*parts)[1]);
        key.value = value;
        return true;
    }
};

// The stored kinds of the paged index, the same list for both row-id widths: X(name of the value type)
// once per kind, from the value kinds of the handles. The hashed kinds store the 128-bit hash and the
// composite 64-bit unsigned key, which the composite unsigned 64-bit kind shares.
#define VX_INDEX_KIND_HASHED_(X, ...) X(::vx::cuint128) X(::vx::CMultiIndexValue_<unsigned long long>)
#define VX_INDEX_KIND_NUMERIC_(X, kind, code, type) X(type) X(::vx::CMultiIndexValue_<type>)
#define VX_INDEX_KIND_SHARED_(X, kind, code, type) X(type)
#define VX_INDEX_KINDS(X)                                                                                    \
    VX_INDEX_VALUE_KINDS(VX_INDEX_KIND_HASHED_, VX_INDEX_KIND_NUMERIC_, VX_INDEX_KIND_SHARED_, X)

} // namespace vx
