// The text formatter: one pass that re-spaces a text.
#include <vx/XVParser.h>

namespace vx {

namespace {

bool wordByte(unsigned char c) noexcept {
    return detail::asciiIsAlnum(c);
}

// Whether a space goes after the punctuation byte at i, given that a word byte follows it.
bool spacedAfter(const cstr& text, size_t i) noexcept {
    const char c = text[i];
    const char before = i > 0 ? text[i - 1] : '\0';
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
    case '-':
        if (i == 0 || before != ' ') return false;
        break;
    default: break;
    }
    if (c == '+' && before == '+') return false;
    if (c == ':' && before == ':') return false;
    if (c == '>' && before == '-') return false;
    return true;
}

} // namespace

cstr XVParser::format(const cstr& text) {
    cstr out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (wordByte(c)) {
            out += char(c);
            ++i;
        } else if (c == ' ') {
            out += ' ';
            while (i < n && text[i] == ' ')
                ++i;
        } else if (c == '"') {
            out += '"';
            ++i;
            while (i < n) {
                const char s = text[i++];
                if (s == '"') {
                    out += '"';
                    break;
                }
                if (s != '\\') {
                    out += s;
                    continue;
                }
                if (i >= n) break;
                const char e = text[i++];
                out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            }
        } else {
            out += char(c);
            if (i + 1 < n && wordByte(static_cast<unsigned char>(text[i + 1])) && spacedAfter(text, i))
                out += ' ';
            ++i;
        }
    }
    return out;
}

} // namespace vx
