// Quoted literals of the dialect: their extent and class, the blanks between joined pieces, the
// escapes beyond C's simple ones, the decoded body of a plain string and the C++ spelling of a piece.
#include "kx/KXParser_.h"

#include <string_view>

#include "kx/lex/Escapes.h"
#include "kx/lex/Unicode.h"

namespace vx {

namespace {

using namespace detail::escapes;

// A digit count for delimited escapes, where only the maximum value bounds the digits.
constexpr uint64_t noLimit = ~uint64_t(0);

// Escapes whose value is one fixed byte.
struct FixedEscape {
    char letter;
    char value;
};
// Decoded by every mode.
constexpr FixedEscape controlEscapes[] = {{'n', '\n'}, {'r', '\r'}, {'t', '\t'}};
// Decoded outside KVON mode only.
constexpr FixedEscape dialectEscapes[] = {{'a', '\a'}, {'f', '\f'}, {'v', '\v'}};

template <size_t L> const FixedEscape* fixedEscape(const FixedEscape (&table)[L], unsigned char c) noexcept {
    for (const FixedEscape& e : table)
        if (e.letter == char(c)) return &e;
    return nullptr;
}

bool oneOf(unsigned char c, std::string_view bytes) noexcept {
    return c != 0 && bytes.find(char(c)) != std::string_view::npos;
}

// 0-15 for the hexadecimal digits, 16 for every other byte.
unsigned hexDigitValue(unsigned char c) noexcept {
    // Sixteen is not below any base in use, so one comparison in escapeDigits stops at foreign
    // digits and at other bytes alike.
    const int d = KXParser_::hexDigit(c);
    return d < 0 ? 16u : unsigned(d);
}

} // namespace

// Measures the literal at p without consuming it. An empty result means that none starts here;
// otherwise end lies just past the literal and any suffix, and flags joins the quote byte with the
// bits found on the way.
KXParser_::QuotedScan KXParser_::quotedToken(uint64_t p) const {
    uint64_t off = p;
    const unsigned char first = at(p);
    // Tested before the single-letter prefixes, since `u8` also begins with `u`.
    if (first == 'u' && at(p + 1) == '8')
        off = p + 2;
    else if (first == 'L' || first == 'U' || first == 'u')
        off = p + 1;
    const bool raw = at(off) == 'R';
    if (raw) ++off;
    const unsigned char q = at(off);
    if (q != '"' && (q != '\'' || raw)) return {};
    const bool plain = off == p;
    // Three double quotes open a text block, which is not a quoted literal.
    if (plain && q == '"' && at(p + 1) == '"' && at(p + 2) == '"') return {};

    QuotedScan scan;
    scan.flags = q | (plain ? 0 : QuotedScan::spelledBit);
    if (raw) {
        const uint64_t open = off + 1;
        uint64_t i = open;
        // The opening parenthesis is looked for before the length test, so a delimiter of 16 bytes
        // still passes and a seventeenth is refused.
        for (;; ++i) {
            if (i >= size_) error("unterminated raw string literal");
            const unsigned char c = at(i);
            if (c == '(') break;
            if (i - open >= 16 || c < 0x21 || c > 0x7E || c == ')' || c == '\\')
                error("invalid raw string delimiter");
        }
        cstr terminator = ")";
        terminator.append(text_ + open, i - open);
        terminator += '"';
        const std::string_view body(text_ + i + 1, size_ - (i + 1));
        // No escapes count in a raw body: for `R"ab(x)ab"` the search is for `)ab"`, and a lone
        // quote or parenthesis does not end it.
        const size_t found = body.find(terminator);
        if (found == std::string_view::npos) error("unterminated raw string literal");
        scan.end = i + 1 + found + terminator.size();
    } else {
        const bool character = q == '\'';
        uint64_t i = off + 1;
        // Counts one unit for each escape or plain byte. `'\101'` is one unit, `'ab'` is two and
        // so gets spelledBit below.
        uint64_t units = 0;
        if (i >= size_) error("unterminated quoted literal");
        for (;;) {
            const unsigned char c = at(i);
            if (c == q) {
                scan.end = i + 1;
                break;
            }
            if (c == '$') {
                // Only an unprefixed literal can interpolate. The scan steps over the `$` alone,
                // so the braces get no special treatment and a matching quote inside them ends the
                // literal.
                if (at(i + 1) == '{' && plain) scan.flags |= QuotedScan::interpolatesBit;
                ++i;
            } else if (c == '\\') {
                const unsigned char e = at(i + 1);
                i += 2;
                if (oneOf(e, "afvx") || (character && oneOf(e, "?NUbou")) ||
                    (!character && (oneOf(e, "UoN") || (e == 'u' && at(i) == '{')))) {
                    scan.flags |= QuotedScan::spelledBit;
                } else if (e == '$') {
                    if (at(i) == '{' && plain) scan.flags |= QuotedScan::interpolatesBit;
                } else if (isOctal(e)) {
                    for (int n = 0; n < 2 && isOctal(at(i)); ++n)
                        ++i;
                }
            } else {
                if (c >= 0x80 && character) scan.flags |= QuotedScan::spelledBit;
                ++i;
            }
            ++units;
            // A backslash as the last byte moves i beyond size_, hence the check after each step
            // and not only at the start.
            if (i >= size_) error("unterminated quoted literal");
        }
        if (character && units != 1) scan.flags |= QuotedScan::spelledBit;
    }

    // A name touching the closing quote is a literal suffix and belongs to the token, as in
    // `"ab"_s`.
    if (nameStartAt(scan.end)) {
        scan.flags |= QuotedScan::spelledBit;
        ++scan.end;
        while (nameByteAt(scan.end))
            ++scan.end;
    }
    return scan;
}

// Returns the first offset at or after p that is neither blank nor comment. It leaves pos_ and
// line_ alone, so a caller that moves there has to count the newlines itself.
uint64_t KXParser_::literalSpaceEnd(uint64_t p) const {
    while (p < size_) {
        const unsigned char c = at(p);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++p;
        } else if (c == '/' && at(p + 1) == '/') {
            while (p < size_ && at(p) != '\n')
                ++p;
        } else if (c == '/' && at(p + 1) == '*') {
            const size_t close = std::string_view(text_, size_).find("*/", p + 2);
            if (close == std::string_view::npos) error("unterminated block comment");
            p = close + 2;
        } else {
            break;
        }
    }
    return p;
}

// Consumes up to count digits of the base and stops at the first byte that is not one. At least
// one digit is required, and all of them when exact is set.
uint32_t KXParser_::escapeDigits(uint32_t base, uint64_t count, uint32_t maximum, bool exact) {
    uint32_t value = 0;
    uint64_t n = 0;
    for (; n < count; ++n) {
        const unsigned d = hexDigitValue(peek());
        if (d >= base) break;
        // Tested before multiplying, so value cannot overflow. With base 8 and maximum 255, `\377`
        // passes at its last digit as 31 <= (255 - 7) / 8 = 31, while `\777` arrives there with 63
        // and fails.
        if (value > (maximum - d) / base) error("escape value is out of range");
        value = value * base + d;
        extendToken(1);
    }
    if (n == 0 || (exact && n < count)) error("expected escape digits");
    return value;
}

bool KXParser_::acceptInToken(char c) {
    if (pos_ >= size_ || text_[pos_] != c) return false;
    extendToken(1);
    return true;
}

// Called by quotedText with the backslash consumed and the position on the letter. False means
// that nothing was consumed and the caller decodes the escape itself; true means that the decoded
// bytes are in out.
bool KXParser_::stringEscape(cstr& out) {
    if (kvonMode) return false;
    const unsigned char e = peek();
    if (isOctal(e)) {
        out += char(escapeDigits(8, 3, 255, false));
        return true;
    }
    if (const FixedEscape* fixed = fixedEscape(dialectEscapes, e)) {
        extendToken(1);
        out += fixed->value;
        return true;
    }
    if (!oneOf(e, "NUoux")) return false;
    extendToken(1);

    uint32_t cp = 0;
    if (e == 'u' && peek() != '{') {
        cp = escapeDigits(16, 4, 0xFFFF, true);
        if (isHighSurrogate(cp))
            cp = pairSurrogates(*this, pos_, cp, [&] {
                extendToken(2);
                return escapeDigits(16, 4, 0xFFFF, true);
            });
    } else if (e == 'U') {
        cp = escapeDigits(16, 8, 0x10FFFF, true);
    } else if (e == 'N') {
        if (!acceptInToken('{')) error("expected a named character escape");
        const uint64_t start = pos_;
        for (;;) {
            const unsigned char c = peek();
            // A quote or newline ends the search early, so a missing brace is reported here and
            // does not swallow the following text.
            if (atEnd() || c == '\n' || c == '"' || c == '\'') error("unterminated named character escape");
            if (c == '}') break;
            extendToken(1);
        }
        cp = detail::cppUnicode::lookupName(text_ + start, pos_ - start);
        if (cp == ~uint32_t(0)) error("unknown Unicode character name");
        extendToken(1);
    } else {
        // \x, \o and \u{...}: any number of digits, the braces optional for \x only.
        const bool braced = acceptInToken('{');
        if (e == 'o' && !braced) error("expected a delimited escape");
        const uint32_t value = escapeDigits(e == 'o' ? 8 : 16, noLimit, e == 'u' ? 0x10FFFF : 0xFF, false);
        if (braced && !acceptInToken('}')) error("expected closing escape brace");
        if (e != 'u') {
            out += char(value);
            return true;
        }
        cp = value;
    }
    // Catches what the pairing did not resolve, such as a surrogate written with `\U` or braces.
    if (isSurrogate(cp)) error("invalid Unicode scalar value");
    out += cEncodeUTF8(cp);
    return true;
}

// Decodes from just after the opening quote and consumes the closing one. If lines is given, it
// grows with the text and holds the source line for each decoded byte.
cstr KXParser_::quotedText(CVector<uint32_t>* lines) {
    cstr text;
    bool pending = false;
    for (;;) {
        // Taken before the step, so a newline byte is recorded on the line that it ends.
        const uint32_t line = uint32_t(line_);
        const unsigned char c = peek();
        // An escape takes two rounds: the backslash only sets pending, and the next round sees it
        // as escaped.
        const bool escaped = pending;
        pending = false;
        if (!(escaped && stringEscape(text))) {
            const FixedEscape* control = fixedEscape(controlEscapes, c);
            if (c == 0) error("unexpected EOF");
            extendToken(1);
            if (c == '"') {
                if (!escaped) return text;
                text += '"';
            } else if (c == '\\') {
                if (escaped)
                    text += '\\';
                else
                    pending = true;
            } else if (control) {
                // The table matches on the letter alone, so a plain `n` gets here too and stays an
                // `n`.
                text += escaped ? control->value : char(c);
            } else if (c == 'u' && escaped) {
                // Only KVON mode gets here: the dialect's \u is a stringEscape.
                uint32_t cp = hexQuad();
                if (isLowSurrogate(cp)) error("unpaired low Unicode surrogate");
                if (isHighSurrogate(cp))
                    cp = pairSurrogates(*this, pos_, cp, [&] {
                        extendToken(2);
                        return uint32_t(hexQuad());
                    });
                text += cEncodeUTF8(cp);
            } else if (isOctal(c) && escaped) {
                // Only KVON mode gets here; the first digit is already consumed.
                uint32_t value = uint32_t(c - '0');
                for (int n = 1; n < 3 && isOctal(peek()); ++n) {
                    value = value * 8 + uint32_t(peek() - '0');
                    extendToken(1);
                }
                if (value > 255) error("octal escape is outside the byte range");
                text += char(value);
            } else {
                // A backslash is kept before the bytes that isRegexEscape accepts; before other
                // bytes without a meaning of their own it is dropped.
                if (escaped && isRegexEscape(c)) text += '\\';
                if (c == '\n') ++line_;
                text += char(c);
            }
        }
        if (lines) lines->resize(text.size(), line);
    }
}

// Reads four digits at an offset without moving the position. Testing offset against size_ first
// keeps the subtraction from wrapping.
uint32_t KXParser_::hexQuadAt(uint64_t offset) const {
    if (offset > size_ || size_ - offset < 4) error("invalid Unicode escape");
    uint32_t value = 0;
    for (uint64_t i = 0; i < 4; ++i) {
        const int d = hexDigit(at(offset + i));
        if (d < 0) error("invalid Unicode escape");
        value = value * 16 + uint32_t(d);
    }
    return value;
}

// Rewrites only a piece that starts with a double quote; prefixed and character literals are
// returned as written.
cstr KXParser_::quotedSpelling(uint64_t start, uint64_t end) const {
    if (at(start) != '"' || insideMarkedRange(text_, start)) return text(start, end);
    cstr out;
    for (uint64_t i = start; i < end;) {
        const unsigned char c = at(i);
        const unsigned char e = at(i + 1);
        if (c != '\\') {
            out += char(c);
            ++i;
        } else if (isRegexEscape(e)) {
            // Doubled so that C++ reads a backslash and the letter, the same text that quotedText
            // decodes.
            out += "\\\\";
            out += char(e);
            i += 2;
        } else if (e == 'u' && at(i + 2) != '{') {
            // C++ would refuse a universal character name for these; the spelling carries the
            // decoded character instead.
            uint32_t cp = hexQuadAt(i + 2);
            i += 6;
            if (isLowSurrogate(cp)) error("unpaired low Unicode surrogate");
            if (isHighSurrogate(cp)) {
                // i already stands on the second escape, so its digits begin at i + 2; i moves
                // past it only after the read.
                cp = pairSurrogates(*this, i, cp, [&] { return hexQuadAt(i + 2); });
                i += 6;
            }
            // Three octal digits are the most that C++ reads, so a digit that follows cannot join
            // the escape: 10 becomes `\012` and 127 becomes `\177`.
            if (cp < 32 || cp == 127) {
                out += '\\';
                out += char('0' + cp / 64);
                out += char('0' + cp / 8 % 8);
                out += char('0' + cp % 8);
            } else if (cp == '"' || cp == '\\') {
                out += '\\';
                out += char(cp);
            } else {
                out += cEncodeUTF8(cp);
            }
        } else {
            out += char(c);
            out += char(e);
            i += 2;
        }
    }
    return out;
}

} // namespace vx
