// Quoted strings: the body up to the closing quote with its escapes, and the interpolation test.
#include "xv/XVParser_.h"

namespace vx {

namespace {

// Escapes that keep their backslash, so that the text can serve as a regular expression.
bool keptEscape(unsigned char c) noexcept {
    switch (c) {
    case '(':
    case ')':
    case '*':
    case '+':
    case '.':
    case '?':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
    case 'B':
    case 'D':
    case 'S':
    case 'W':
    case 'b':
    case 'd':
    case 's':
    case 'w': return true;
    default: return false;
    }
}

bool octalDigit(unsigned char c) noexcept {
    return c >= '0' && c <= '7';
}

} // namespace

// Starts just after the opening quote and reads through the matching unescaped one, which is
// consumed but not returned. If lines is given it must come in empty; it then holds one entry per
// byte of the result, the line on which that byte's source character stood.
cstr XVParser_::quotedText(char quote, CVector<uint32_t>* lines) {
    cstr text;
    bool escaped = false;
    while (true) {
        if (atEnd() || peek() == 0) error("unexpected EOF");
        const uint32_t lineBefore = uint32_t(line_);
        const unsigned char c = peek();
        extendToken(1);
        if (c == '\n') ++line_;
        if (!escaped) {
            if (c == static_cast<unsigned char>(quote)) return text;
            if (c == '\\')
                escaped = true;
            else
                text += char(c);
        } else {
            escaped = false;
            if (c == 'n') {
                text += '\n';
            } else if (c == 'r') {
                text += '\r';
            } else if (c == 't') {
                text += '\t';
            } else if (octalDigit(c)) {
                unsigned value = c - '0';
                // At most three octal digits count: \101 gives byte 65, while \400 makes 256 and
                // fails below.
                for (int more = 0; more < 2 && !atEnd() && octalDigit(peek()); ++more) {
                    value = value * 8 + (peek() - '0');
                    extendToken(1);
                }
                if (value > 255) error("octal escape is outside the byte range");
                text += char(value);
            } else if (c == 'u') {
                uint32_t code = unicodeEscape();
                if (code >= 0xDC00 && code <= 0xDFFF) error("unpaired low Unicode surrogate");
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (size_ - pos_ < 2 || peek() != '\\' || at(pos_ + 1) != 'u')
                        error("expected low Unicode surrogate");
                    extendToken(2);
                    const uint32_t low = unicodeEscape();
                    if (low < 0xDC00 || low > 0xDFFF) error("invalid low Unicode surrogate");
                    // The pair D83D, DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
                    code = 0x10000 + (code - 0xD800) * 0x400 + (low - 0xDC00);
                }
                text += cEncodeUTF8(code);
            } else if (keptEscape(c)) {
                text += '\\';
                text += char(c);
            } else {
                // An escaped quote or backslash, and letters without a meaning of their own, lose
                // the backslash.
                text += char(c);
            }
        }
        // One escape may add several bytes, and resize gives them the same line; after a lone
        // backslash the size is unchanged.
        if (lines) lines->resize(text.size(), lineBefore);
    }
}

// The four hexadecimal digits of a Unicode escape.
uint32_t XVParser_::unicodeEscape() {
    return hexQuad();
}

bool XVParser_::hasInterpolates(const cstr& text) noexcept {
    // Writing the bound as i + 1 keeps an empty text from wrapping size() - 1 around.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '$' || text[i + 1] != '{') continue;
        // An odd run of backslashes escapes the dollar sign: one before ${ hides it, while two are
        // an escaped backslash and leave it active.
        size_t slashes = 0;
        while (slashes < i && text[i - 1 - slashes] == '\\')
            ++slashes;
        if (slashes % 2 == 0) return true;
    }
    return false;
}

} // namespace vx
