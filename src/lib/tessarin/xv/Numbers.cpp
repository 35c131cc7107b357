// Numeric literals: prefixed integers, decimal integers and floats, and plain unsigned numbers.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include "xv/XVParser_.h"

namespace vx {

// Turns the spelling of a number into a value in two steps: characters are first gathered into the
// token, then std::from_chars converts the gathered text and must use all of it. decimalNumber
// picks integerValue or floatValue by whether it met a fraction or an exponent. A literal that
// does not fit its type, or leaves characters over, ends in error() rather than in a shortened
// number.
cvar XVParser_::radixNumber(uint64_t prefixLength, int base) {
    token(numberToken, prefixLength);
    const uint64_t digits = pos_;
    // Letters beyond the base are gathered too, so that in base 16 the digits 1G fail as one
    // literal instead of splitting into 1 and a name.
    while (detail::asciiIsAlnum(peek()) && !atEnd())
        extendToken(1);
    const cstr text = textSince(digits);
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec == std::errc::result_out_of_range) error("numeric literal out of range");
    if (ec != std::errc() || end != text.data() + text.size()) error("invalid numeric literal");
    // Values from 2^63 up wrap to negative: sixteen F digits in base 16 give -1, whereas
    // integerValue refuses decimals of that size.
    return cvar(int64_t(value));
}

cvar XVParser_::decimalNumber(uint64_t start) {
    bool fraction = false;
    bool exponent = false;
    while (!atEnd()) {
        const unsigned char c = peek();
        if (detail::asciiIsDigit(c)) {
            extendToken(1);
        } else if (c == '.') {
            // A dot without a digit after it is left unread, so 1.x stops after 1 and the dot can
            // serve as an operator.
            if (!detail::asciiIsDigit(at(pos_ + 1)) || pos_ + 1 >= size_) break;
            if (fraction || exponent) error("invalid numeric literal");
            fraction = true;
            extendToken(1);
        } else if (c == 'e' || c == 'E') {
            if (exponent) error("invalid numeric literal");
            exponent = true;
            extendToken(1);
            if (peek() == '+' || peek() == '-') extendToken(1);
            if (!detail::asciiIsDigit(peek()) || atEnd()) error("expected exponent digits");
        } else {
            break;
        }
    }
    const cstr text = textSince(start);
    if (fraction || exponent) return cvar(floatValue(text));
    return cvar(integerValue(text));
}

int64_t XVParser_::integerValue(const cstr& text) const {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars accepts a leading minus but no plus.
    if (first != last && *first == '+') ++first;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) error("numeric literal out of range");
    if (ec != std::errc() || end != last) error("invalid numeric literal");
    return value;
}

double XVParser_::floatValue(const cstr& text) const {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) error("numeric literal out of range");
    if (ec != std::errc() || end != last || first == last) error("invalid numeric literal");
    // from_chars also reads the word inf as a success, which this turns into an error.
    if (std::isinf(value)) error("numeric literal out of range");
    return value;
}

uint64_t XVParser_::unsignedDecimal(uint8_t kind, uint64_t start) {
    return decimal(kind, start);
}

} // namespace vx
