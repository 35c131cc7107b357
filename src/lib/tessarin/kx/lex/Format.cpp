// The text normaliser of vx::KXParser: one pass over the bytes.
#include <vx/KXParser.h>

namespace vx {

namespace {

// Bytes of words: they are copied as they are and never ask for a space after them. The underscore
// belongs to them, so identifiers stay whole.
bool isWordByte(unsigned char c) {
    return c >= 0x80 || detail::asciiIsAlnum(c) || c == '_';
}

// Whether punctuation c, after the byte `before` (none at the start), wants a space before a word.
bool asksForSpace(unsigned char c, int before) {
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

} // namespace

cstr KXParser::format(const cstr& text) {
    cstr out;
    out.reserve(text.size());
    const size_t n = text.size();
    auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = byteAt(i);
        if (isWordByte(c)) {
            out += char(c);
        } else if (c == ' ') {
            out += ' ';
            while (i + 1 < n && text[i + 1] == ' ')
                ++i;
        } else if (c == '"') {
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
        } else {
            out += char(c);
            const int before = i == 0 ? -1 : byteAt(i - 1);
            if (i + 1 < n && isWordByte(byteAt(i + 1)) && asksForSpace(c, before)) out += ' ';
        }
    }
    return out;
}

} // namespace vx
