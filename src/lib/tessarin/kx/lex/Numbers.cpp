// Numeric literals: the C++ grammar with the dialect's suffixes f, n and v, and the strict KVON
// grammar. Small plain integers and plain decimal floats become values; every other literal keeps
// its spelling in a node for the consumer of the tree.
#include "kx/KXParser_.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace vx {

namespace {

// The largest 32-bit signed value; a larger plain integer keeps its spelling in a "Number" node.
constexpr uint64_t largestPlainInteger = 2147483647;
// An exclusive bound of 2^63: every value below it fits int64_t, and so does its negation.
constexpr uint64_t wrapperLimit = uint64_t(1) << 63;

// Written in lower case because they are compared with the lowered suffix. The empty entry lets a
// literal without a suffix through.
constexpr const char* integerSuffixes[] = {"", "u", "l", "ll", "ul", "ull", "lu", "llu", "z", "uz", "zu"};
constexpr const char* floatingSuffixes[] = {"", "f", "l", "f16", "f32", "f64", "f128", "bf16"};
// Besides every suffix that begins with '_'; compared as written.
constexpr std::string_view librarySuffixes[] = {"h", "min", "s", "ms", "us", "ns", "d", "y", "i", "if", "il"};

constexpr bool isLetter(unsigned char c) noexcept {
    return detail::asciiIsAlpha(c) || c == '_';
}
// Bytes from 0x80 up are included so that a suffix with UTF-8 letters is taken whole instead of
// being cut at its first such byte.
constexpr bool isSuffixByte(unsigned char c) noexcept {
    return isLetter(c) || detail::asciiIsDigit(c) || c >= 0x80;
}

// 0-15 for the hexadecimal digits, 16 for every other byte.
constexpr unsigned digitValue(unsigned char c) noexcept {
    // The 16 for other bytes makes the test `digitValue(c) < base` fail for every base up to 16.
    const int d = KXParser_::hexDigit(c);
    return d < 0 ? 16u : unsigned(d);
}

// A suffix set as string values, built on first use; a failed build is tried again at the next call.
template <size_t L> const cvar::set_t& suffixSet(const char* const (&suffixes)[L]) {
    // As with the word sets, the array length selects the instantiation. The two suffix lists have
    // 11 and 8 entries; at equal lengths they would share one set.
    static const cvar::set_t set = [&] {
        try {
            cvar::set_t s;
            for (const char* suffix : suffixes)
                s.insert(cvar(suffix));
            return s;
        } catch (...) {
            translateCurrentException();
        }
    }();
    return set;
}

bool isLibrarySuffix(std::string_view suffix) noexcept {
    // A suffix that begins with '_' is user-defined, so any spelling after it is accepted.
    if (!suffix.empty() && suffix[0] == '_') return true;
    for (std::string_view s : librarySuffixes)
        if (s == suffix) return true;
    return false;
}

// Whether the word after a '.' that follows digits makes the '.' part of the literal.
bool wordContinuesLiteral(std::string_view word, bool hexadecimal) noexcept {
    // These must be the whole word: `1.f` is a float, but in `1.foo` the '.' is left for a member
    // access.
    if (word == "f" || word == "F" || word == "l" || word == "L") return true;
    // The word must not be empty; numberDigits_ calls this only after finding at least one letter.
    const unsigned char c = static_cast<unsigned char>(word[0]);
    if (c == 'e' || c == 'E') return true;
    return hexadecimal && (c == 'p' || c == 'P' || digitValue(c) < 16);
}

cvar node(const char* name, cvar&& argument) {
    return cvar(cvar::cfunc(name, std::move(argument)));
}

} // namespace

// Returns the number of digits, separators not counted: "1'000" gives 4. A separator has to stand
// between two digits of the base, so "1'" and "1''0" are errors.
uint64_t KXParser_::digitSequence(uint32_t base) {
    uint64_t count = 0;
    while (pos_ < size_ && digitValue(peek()) < base) {
        extendToken(1);
        ++count;
        if (pos_ < size_ && peek() == '\'') {
            extendToken(1);
            if (pos_ >= size_ || digitValue(peek()) >= base) error("invalid digit separator");
        }
    }
    return count;
}

// Reads a literal whose digits begin at pos_, while `start` may point at a '-' before them. The
// helpers take `negative` by reference and clear it once the sign is in the value. If it is still
// set, a "Neg" node carries the sign: "-5" becomes the value -5, "-0x1F" becomes Neg(Hex("1F")).
cvar KXParser_::number(uint64_t start) {
    if (kvonMode) return kvonNumber(start);
    bool negative = start < size_ && text_[start] == '-';
    const uint64_t entry = pos_;
    const bool inRange = insideMarkedRange(text_, entry);
    token(numberToken, 0);

    // The base; octal is decided from the digits later.
    uint32_t base = 10;
    const unsigned char prefix = at(entry + 1);
    if (at(entry) == '0' && entry + 1 < size_ && (prefix == 'b' || prefix == 'B'))
        base = 2;
    else if (at(entry) == '0' && entry + 1 < size_ && (prefix == 'x' || prefix == 'X'))
        base = 16;
    const uint64_t prefixLength = base == 10 ? 0 : 2;
    extendToken(prefixLength);
    bool floating = numberDigits_(base);

    const uint64_t suffixStart = pos_;
    while (pos_ < size_ && isSuffixByte(peek()))
        extendToken(1);
    const std::string_view suffix(text_ + suffixStart, pos_ - suffixStart);
    cstr lowered(suffix);
    for (char& c : lowered)
        c = detail::asciiToLower(static_cast<unsigned char>(c));

    // An integer with the suffix f becomes a float: "5f" is stored as Number("5.0f"). Inside a
    // marked range this does not apply, and the f then fails the integer suffix check.
    const bool intAsFloat = base == 10 && !floating && !inRange && lowered == "f";
    if (intAsFloat) floating = true;
    const bool library = isLibrarySuffix(suffix);
    // The suffixes n and v are read in either case. They put the value in an "UnsignedLong" or
    // "VarLiteral" node, and the value itself must be representable.
    const bool unsignedLong = lowered == "n";
    const bool wrapper = unsignedLong || lowered == "v";
    if (unsignedLong && floating) error("integer suffix requires an integer literal");
    if (!library && !wrapper) {
        // The set follows the kind of literal, so "1.5u" fails. The two searches in the raw suffix
        // refuse "lL" and "Ll", which look like a valid "ll" once lowered.
        const cvar::set_t& allowed = floating ? suffixSet(floatingSuffixes) : suffixSet(integerSuffixes);
        // The empty suffix is in both sets.
        if ((!lowered.empty() && !allowed.count(cvar(lowered))) ||
            suffix.find("lL") != std::string_view::npos || suffix.find("Ll") != std::string_view::npos)
            error("invalid numeric literal suffix");
    }

    // Two copies are kept: `spelling` retains the digit separators for the nodes, while digitText
    // drops them because from_chars would stop at the first one.
    cstr spelling(text_ + entry, suffixStart - entry);
    cstr digitText;
    digitText.reserve(spelling.size() + 2);
    for (char c : spelling)
        if (c != '\'') digitText += c;
    if (intAsFloat) {
        spelling += ".0";
        digitText += ".0";
    }
    spelling += suffix;

    cvar result = floating
                      ? floatingNumber_(spelling, digitText, wrapper, suffix.empty() && base == 10, negative)
                      : integerNumber_(spelling, digitText, base, library, wrapper, suffix.empty(), negative);
    // The sign test has to follow the helper call, which may have cleared `negative`. Thus "-5v"
    // gives VarLiteral(-5), with the sign inside the node.
    if (wrapper) result = node(unsignedLong ? "UnsignedLong" : "VarLiteral", std::move(result));
    if (negative) result = node("Neg", std::move(result));
    return result;
}

// Reads the digits, an optional fraction and an optional exponent, and returns whether the literal
// is floating. The suffix is left for number().
bool KXParser_::numberDigits_(uint32_t base) {
    uint64_t count = digitSequence(base);
    bool floating = false;
    // Two dots in a row are not a decimal point: in `1..5` the literal ends after the 1. Binary
    // literals take no point at all.
    if (base != 2 && peek() == '.' && at(pos_ + 1) != '.') {
        bool belongs = true;
        const uint64_t wordStart = pos_ + 1;
        // A letter after the point needs a decision: `1.e5` continues the literal, while `1.max`
        // ends it at 1 and leaves the '.' unread.
        if (wordStart < size_ && (isLetter(at(wordStart)) || at(wordStart) >= 0x80)) {
            uint64_t wordEnd = wordStart + 1;
            while (wordEnd < size_ && isSuffixByte(at(wordEnd)))
                ++wordEnd;
            belongs =
                wordContinuesLiteral(std::string_view(text_ + wordStart, wordEnd - wordStart), base == 16);
        }
        if (belongs) {
            extendToken(1);
            count += digitSequence(base);
            floating = true;
        }
    }
    // The count covers both sides of the point, so "0x.8p1" is accepted with its single digit,
    // while "0x" alone is refused.
    if (count == 0) error("expected literal digits");

    const unsigned char e = peek();
    // In base 16 an 'e' has already been read as a digit, hence the separate exponent letter 'p'.
    const bool exponent =
        pos_ < size_ && (base == 16 ? e == 'p' || e == 'P' : base == 10 && (e == 'e' || e == 'E'));
    if (base == 16 && floating && !exponent) error("a hexadecimal floating literal requires an exponent");
    if (exponent) {
        extendToken(1);
        if (pos_ < size_ && (peek() == '+' || peek() == '-')) extendToken(1);
        // Exponent digits are decimal in hexadecimal literals too.
        if (digitSequence(10) == 0) error("expected exponent digits");
        floating = true;
    }
    return floating;
}

// Converts only literals with a wrapper suffix and decimal ones without any suffix. The rest keep
// their spelling in a "Number" node and leave `negative` set, so the caller adds "Neg".
cvar KXParser_::floatingNumber_(cstr& spelling, const cstr& digitText, bool wrapper, bool plain,
                                bool& negative) {
    if (!wrapper && !plain) return node("Number", cvar(std::move(spelling)));
    double value = 0;
    const char* first = digitText.data();
    const char* last = first + digitText.size();
    const std::from_chars_result r = std::from_chars(first, last, value, std::chars_format::general);
    // This test has to precede the general error: a plain "1e999" survives as Number("1e999"),
    // whereas "1e999v" needs a value and fails below.
    if (r.ec == std::errc::result_out_of_range && !wrapper) return node("Number", cvar(std::move(spelling)));
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(value)) error("numeric literal out of range");
    const bool minus = negative;
    // The sign goes into the value, so it is cleared to keep number() from applying it again.
    negative = false;
    return cvar(minus ? -value : value);
}

cvar KXParser_::integerNumber_(cstr& spelling, const cstr& digitText, uint32_t base, bool library,
                               bool wrapper, bool suffixEmpty, bool& negative) {
    // A leading zero means octal only when more digits follow: "0" stays decimal, "017" is read in
    // base 8.
    const uint32_t effectiveBase = base == 10 && digitText.size() >= 2 && digitText[0] == '0' ? 8 : base;
    const char* first = digitText.data() + (base == 10 ? 0 : 2);
    const char* last = digitText.data() + digitText.size();
    if (library) {
        // With a library suffix only the digits are checked, not the size, so a literal of any
        // length is kept. "09_x" fails because 9 is not an octal digit.
        for (const char* d = first; d != last; ++d)
            if (digitValue(static_cast<unsigned char>(*d)) >= effectiveBase)
                error("invalid integer literal digit");
        return node("Number", cvar(std::move(spelling)));
    }
    uint64_t value = 0;
    const std::from_chars_result r = std::from_chars(first, last, value, int(effectiveBase));
    // The end test catches digits outside the base: for "09" the conversion stops at the 9. Values
    // beyond 64 bits fail here as well.
    if (r.ec != std::errc() || r.ptr != last) error("invalid or overflowing integer literal");
    if (effectiveBase != 10 && !wrapper) {
        const char* name = effectiveBase == 16 ? "Hex" : effectiveBase == 2 ? "Binary" : "Octal";
        // The node name replaces the prefix, and the suffix stays in the text: "0xFFu" becomes
        // Hex("FFu") and "017" becomes Octal("17"). The converted value served only as a check.
        return node(name, cvar(spelling.substr(effectiveBase == 8 ? 1 : 2)));
    }
    if (wrapper) {
        if (value >= wrapperLimit) error("numeric literal out of range");
    } else if (!suffixEmpty || value > largestPlainInteger) {
        // Here "5u" becomes Number("5u") and "2147483648" a "Number" node too; only an unsuffixed
        // integer up to the limit becomes a value.
        return node("Number", cvar(std::move(spelling)));
    }
    const bool minus = negative;
    negative = false;
    return cvar(minus ? -int64_t(value) : int64_t(value));
}

// Reads the strict grammar from pos_, with a possible sign between `start` and pos_. The result is
// a plain value, int64_t or double, with no nodes for spelling or sign.
cvar KXParser_::kvonNumber(uint64_t start) {
    addToken(numberToken, start, pos_);
    const auto digitsHere = [this] { return pos_ < size_ && detail::asciiIsDigit(peek()); };
    const auto digitRun = [&] {
        while (digitsHere())
            extendToken(1);
    };
    if (atEnd()) error("expected a digit");
    if (peek() == '0') {
        extendToken(1);
        // A zero must stand alone before the point or exponent: "0" and "0.5" pass, "01" fails.
        if (digitsHere()) error("leading zero in number");
    } else if (!digitsHere()) {
        error("expected a digit");
    } else {
        digitRun();
    }
    bool floating = false;
    if (pos_ < size_ && peek() == '.') {
        extendToken(1);
        if (!digitsHere()) error("expected a digit after decimal point");
        digitRun();
        floating = true;
    }
    if (pos_ < size_ && (peek() == 'e' || peek() == 'E')) {
        extendToken(1);
        if (pos_ < size_ && (peek() == '+' || peek() == '-')) extendToken(1);
        if (!digitsHere()) error("expected exponent digits");
        digitRun();
        floating = true;
    }
    // Reports a number that runs into other text, such as "12x" or "1.2.3", here rather than
    // leaving the rest for the next reader.
    if (pos_ < size_ && (isLetter(peek()) || peek() == '.' || peek() == '#'))
        error("invalid character after number");

    // The conversion starts at `start`, not at the first digit, so from_chars reads the minus sign
    // itself.
    const char* first = text_ + start;
    const char* last = text_ + pos_;
    if (!floating) {
        int64_t value = 0;
        const std::from_chars_result r = std::from_chars(first, last, value);
        // An integer too large for int64_t does not fail but falls through to the double
        // conversion: "9223372036854775808" becomes a double of about 9.22e18.
        if (r.ec == std::errc() && r.ptr == last) return cvar(value);
    }
    double value = 0;
    const std::from_chars_result r = std::from_chars(first, last, value, std::chars_format::general);
    // A number that double cannot represent, such as "1e999", is an error here, because this
    // grammar has no spelling node to fall back on.
    if (r.ec != std::errc() || r.ptr != last) error("number is outside the supported numeric range");
    return cvar(value);
}

} // namespace vx
