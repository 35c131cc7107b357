// Reading numbers from SQL text, without the locale: std::from_chars after strtod's blanks and sign.
#include "sql/base/NumberText.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace vx::rk::detail {

namespace {

// Reads a double or a 64-bit integer from the start of a text and reports its value, the bytes
// used and whether it fits. Both readers first let numberStart skip blanks and take one sign, then
// hand the rest to std::from_chars and apply the sign themselves. Lengths count from the start of
// the text, blanks and sign included, so a caller can compare them with its size.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isSign(char c) {
    return c == '+' || c == '-';
}

// The offset after the leading blanks and one sign, or npos when a second sign follows.
size_t numberStart(std::string_view text, bool& negative) {
    size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    negative = false;
    if (at < text.size() && isSign(text[at])) negative = text[at++] == '-';
    // For doubles std::from_chars takes a minus of its own, so without this check "--5" would read
    // as 5.
    if (at < text.size() && isSign(text[at])) return std::string_view::npos;
    return at;
}

} // namespace

NumberPrefix<double> readDouble(std::string_view text) {
    bool negative = false;
    const size_t at = numberStart(text, negative);
    if (at == std::string_view::npos) return {};
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    double value = 0;
    std::from_chars_result read{first, std::errc::invalid_argument};
    // The sign test keeps "0x-1" out of the hexadecimal read; the decimal read then takes the 0
    // and stops at the x.
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X') && !isSign(first[2]))
        read = std::from_chars(first + 2, last, value, std::chars_format::hex);
    // Without hexadecimal digits after it, "0x" reads as the number 0.
    if (read.ec == std::errc::invalid_argument) read = std::from_chars(first, last, value);
    if (read.ec == std::errc::invalid_argument) return {};
    return {negative ? -value : value, size_t(read.ptr - text.data()),
            read.ec == std::errc::result_out_of_range};
}

NumberPrefix<int64_t> readInteger(std::string_view text) {
    bool negative = false;
    const size_t at = numberStart(text, negative);
    if (at == std::string_view::npos) return {};
    uint64_t magnitude = 0;
    const auto read = std::from_chars(text.data() + at, text.data() + text.size(), magnitude);
    if (read.ec == std::errc::invalid_argument) return {};
    // The negative side reaches one further: 9223372036854775808 fits only with a minus, and 0 -
    // magnitude in unsigned arithmetic then gives the lowest int64_t.
    const uint64_t largest = uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    NumberPrefix<int64_t> number;
    number.length = size_t(read.ptr - text.data());
    number.outOfRange = read.ec == std::errc::result_out_of_range || magnitude > largest;
    if (number.outOfRange)
        number.value = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    else
        number.value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return number;
}

} // namespace vx::rk::detail
