// Single- and triple-quoted texts, which keep the escapes of regular expressions, and the expansion
// of "$(NAME)" references by the environment.
#include "kx/KXParser_.h"
#include "kx/expr/ExpandEnvironment.h"
#include "platform/Environment.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

namespace vx {

namespace {

// Bytes that keep their backslash when escaped: regular-expression metacharacters and class letters.
bool keepsBackslash(unsigned char c) noexcept {
    // The test for zero is needed because strchr also matches the terminator of its list, so a
    // null byte would count as found.
    return c != 0 && std::strchr(".*+?|(){}[]wWdDbBsS", c) != nullptr;
}

bool isOctal(unsigned char c) noexcept {
    return c >= '0' && c <= '7';
}

} // namespace

// Reads one character or escape per round, up to the closing quote, which is consumed but not
// stored. A backslash adds nothing by itself: it sets `escaped`, and the next round decides from
// `wasEscaped` what the pair yields. If `lines` is given, it holds one source line per byte of the
// text.
template <bool Triple> cstr KXParser_::quotedBody_(CVector<uint32_t>* lines) {
    cstr text;
    bool escaped = false;
    for (;;) {
        const uint32_t stepLine = uint32_t(line_);
        const unsigned char c = peek();
        const bool wasEscaped = escaped;
        escaped = false;
        if (wasEscaped && stringEscape(text)) {
            // The lexer's decoder took the escape.
        } else if (c == 0) {
            error("unexpected EOF");
        } else if (!Triple && c == '\'') {
            extendToken(1);
            if (!wasEscaped) return text;
            text += '\'';
        } else if (Triple && c == '"') {
            // Only three unescaped quotes in a row close the text; one or two, or an escaped one,
            // are content.
            if (!wasEscaped && at(pos_ + 1) == '"' && at(pos_ + 2) == '"') {
                extendToken(3);
                if (lines) lines->resize(text.size(), stepLine);
                return text;
            }
            extendToken(1);
            text += '"';
        } else if (c == '\\') {
            extendToken(1);
            if (wasEscaped)
                text += '\\';
            else
                escaped = true;
        } else if (keepsBackslash(c)) {
            extendToken(1);
            // `\.` keeps both bytes for the regular expression, while a bare `.` adds one.
            if (wasEscaped) text += '\\';
            text += char(c);
        } else if (c == 'n' || c == 'r' || c == 't') {
            extendToken(1);
            text += wasEscaped ? (c == 'n' ? '\n' : c == 'r' ? '\r' : '\t') : char(c);
        } else if (!Triple && wasEscaped && isOctal(c)) {
            // Reached only in KVON mode, where the lexer's decoder declines every escape.
            unsigned value = 0;
            // At most three digits are taken: `\101` runs through 1 and 8 to 65, the letter A, and
            // `\777` gives 511, which is out of range.
            for (int n = 0; n < 3 && isOctal(peek()); ++n) {
                value = value * 8 + unsigned(peek() - '0');
                extendToken(1);
            }
            if (value > 255) error("octal escape is outside the byte range");
            text += char(value);
        } else if (!Triple && wasEscaped && c == 'u') {
            extendToken(1);
            uint32_t codePoint = hexQuad();
            if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) error("unpaired low Unicode surrogate");
            if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                if (peek() != '\\' || at(pos_ + 1) != 'u') error("expected low Unicode surrogate");
                extendToken(2);
                const uint32_t low = hexQuad();
                if (low < 0xDC00 || low > 0xDFFF) error("invalid low Unicode surrogate");
                // Each half carries ten bits: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 =
                // 0x1F600.
                codePoint = 0x10000 + (codePoint - 0xD800) * 0x400 + (low - 0xDC00);
            }
            text += cEncodeUTF8(codePoint);
        } else {
            // An escaped character that no branch above handles loses its backslash here.
            extendToken(1);
            if (c == '\n') ++line_;
            text += char(c);
        }
        // Only the bytes added in this round get `stepLine`. It was read before `line_` advanced,
        // so a newline is recorded on the line it ends.
        if (lines) lines->resize(text.size(), stepLine);
    }
}
template cstr KXParser_::quotedBody_<false>(CVector<uint32_t>*);
template cstr KXParser_::quotedBody_<true>(CVector<uint32_t>*);

cstr KXParser_::singleQuotedText() {
    return quotedBody_<false>(nullptr);
}

cstr KXParser_::tripleQuotedText(CVector<uint32_t>& lines) {
    return quotedBody_<true>(&lines);
}

namespace detail {

// Replaces references in place, left to right. A `$` right after a backslash is passed over, and
// that backslash stays in the text.
void expandEnvironment(std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '$' || (i > 0 && text[i - 1] == '\\') || i + 1 >= text.size() || text[i + 1] != '(') {
            ++i;
            continue;
        }
        // The first `)` ends the name, so references do not nest.
        const size_t close = text.find(')', i + 2);
        if (close == std::string::npos) throw CError("unterminated environment variable");
        const std::string name = text.substr(i + 2, close - i - 2);
        if (name.find('\0') != std::string::npos)
            throw CError("embedded null character in environment variable name");
        const std::optional<std::string> found = readEnvironment(name);
        if (found) {
            const std::string& value = *found;
            text.replace(i, close + 1 - i, value);
            // Continuing behind the inserted value keeps a `$(` inside it from being expanded, so
            // a variable that mentions itself cannot loop.
            i += value.size();
        } else {
            {
                std::lock_guard lock(_outMutex);
                std::cerr << "warning: invalid environment variable: " << name << std::endl;
            }
            // An unknown reference stays in the text as written.
            i = close + 1;
        }
    }
}

} // namespace detail

} // namespace vx
