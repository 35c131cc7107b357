// Reading numbers from SQL text: the one reader behind number literals, bound values, conversions of
// text to numbers and the number fields of the function library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vx::rk::detail {

// The number at the start of a text. `length` is 0 when no number starts there; a number beyond its
// type's range still has its length, with `outOfRange` set.
template <class Number> struct NumberPrefix {
    Number value = 0;
    size_t length = 0;
    bool outOfRange = false;

    // The whole text is one number within range.
    bool whole(std::string_view text) const { return length != 0 && length == text.size() && !outOfRange; }
};

// As POSIX strtod reads a double in the C locale: leading white space, one sign, then a decimal number
// with optional point and exponent, a hexadecimal one after "0x", or the infinity and NaN forms. A
// subnormal value is a double; a value beyond the largest double, or one too small to be anything but
// zero, is out of range.
NumberPrefix<double> readDouble(std::string_view text);

// As POSIX strtoll reads a base-10 integer: leading white space, one sign, decimal digits.
NumberPrefix<int64_t> readInteger(std::string_view text);

} // namespace vx::rk::detail
