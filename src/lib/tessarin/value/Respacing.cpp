// One pass over the bytes of the text.
#include "value/Respacing.h"

namespace vx::detail {

namespace {

// Bytes of words: copied as they are, never asking for a space after them. The underscore and the
// bytes of UTF-8 sequences belong to them, so identifiers stay whole.
bool isWordByte(unsigned char c) noexcept {
    return c >= 0x80 || asciiIsAlnum(c) || c == '_';
}

// Whether punctuation c, after the byte `before` (none at the start), wants a space before a word.
bool asksForSpace(unsigned char c, int before) noexcept {
    switch (c) {
    case '!':
    case '(':
    case ')':
    case '.':
    case '[':
    case ']':
    case '{':
    case '}':
    case '~': return false;
    case '&':
    case '*':
    case '-': return before == ' ';
    case '+': return before != '+';
    case ':': return before != ':';
    case '>': return before != '-';
    default: return true;
    }
}

// Copies the string that opens at text[i] unescaped, the quotes included (the closing one when the
// text has it); returns the index of its closing quote, or the text's size.
size_t copyString(const cstr& text, size_t i, cstr& out) {
    const size_t n = text.size();
    out += '"';
    for (++i; i < n && text[i] != '"'; ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == n) break;
        switch (text[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += text[i]; break;
        }
    }
    if (i < n) out += '"';
    return i;
}

} // namespace

cstr respaced(const cstr& text) {
    cstr out;
    out.reserve(text.size());
    const size_t n = text.size();
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = byteAt(i);
        if (isWordByte(c)) {
            out += char(c);
        } else if (c == ' ') {
            out += ' ';
            while (i + 1 < n && text[i + 1] == ' ')
                ++i;
        } else if (c == '"') {
            i = copyString(text, i, out);
        } else {
            out += char(c);
            const int before = i == 0 ? -1 : byteAt(i - 1);
            if (i + 1 < n && isWordByte(byteAt(i + 1)) && asksForSpace(c, before)) out += ' ';
        }
    }
    return out;
}

} // namespace vx::detail
