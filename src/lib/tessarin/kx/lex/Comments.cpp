// Blanks, comments, statement ends at newlines and indentation blocks.
#include "kx/KXParser_.h"

#include <charconv>

namespace vx {

namespace {

// The number of space bytes (0x20 only; a tab ends the run) from the offset on.
uint64_t spacesFrom(const KXParser_& p, uint64_t offset) {
    // The loop has no bound of its own: it relies on at() giving something other than a space past
    // the end of the text.
    uint64_t n = 0;
    while (p.at(offset + n) == ' ')
        ++n;
    return n;
}

} // namespace

void KXParser_::skip() {
    for (;;) {
        if (atEnd()) return;
        const unsigned char c = peek();
        if (c == '\n') {
            ++line_;
            ++pos_;
        } else if (isBlank(c)) {
            ++pos_;
        } else if (c == '/' && at(pos_ + 1) == '/') {
            token(commentToken, 2);
            while (!atEnd() && peek() != '\n')
                extendToken(1);
        } else if (c == '/' && at(pos_ + 1) == '*') {
            pos_ += 2;
            while (!(peek() == '*' && at(pos_ + 1) == '/')) {
                if (atEnd()) error("unterminated block comment");
                if (peek() == '\n') ++line_;
                ++pos_;
            }
            pos_ += 2;
        } else {
            return;
        }
    }
}

int64_t KXParser_::skip(cvar::cfunc& node, int32_t& marker) {
    int64_t count = 0;
    for (;;) {
        if (atEnd()) return count;
        const unsigned char c = peek();
        if (isBlank(c)) {
            ++count;
            ++pos_;
        } else if (c == '\n') {
            ++line_;
            count = 0;
            ++pos_;
        } else if (c == '/' && at(pos_ + 1) == '*') {
            token(commentToken, 2);
            const uint64_t from = pos_;
            while (!(peek() == '*' && at(pos_ + 1) == '/')) {
                if (atEnd()) error("unterminated block comment");
                // Read before extendToken moves the position off this character.
                const bool newline = peek() == '\n';
                extendToken(1);
                if (newline) ++line_;
            }
            const cstr body = textSince(from);
            extendToken(2);
            node.push(cvar(cvar::cfunc("Comment", body)));
        } else if (c == '/' && at(pos_ + 1) == '/') {
            token(commentToken, 2);
            const uint64_t from = pos_;
            bool markerRead = false;
            // `// 12` sets marker to 12. Once marker is nonzero, later comments of this form are
            // treated as ordinary ones.
            if (marker == 0 && at(pos_) == ' ' && detail::asciiIsDigit(at(pos_ + 1))) {
                extendToken(1);
                const uint64_t digits = pos_;
                while (detail::asciiIsDigit(peek()))
                    extendToken(1);
                marker = lineMarkerValue(textSince(digits));
                markerRead = true;
            }
            // Alone on its line when only blanks stand between it and the line start.
            int64_t back = int64_t(pos_) - 3;
            // The start lies three back because pos_ is two past the first slash when no marker
            // was read. A comment that opens the text has pos_ 2 and gives -1, hence the signed
            // type.
            while (back >= 0 && isBlank(at(uint64_t(back))))
                --back;
            const bool alone = !markerRead && (back < 0 || at(uint64_t(back)) == '\n');
            if (alone) {
                while (!atEnd() && peek() != '\n')
                    extendToken(1);
                node.push(cvar(cvar::cfunc("LineComment", textSince(from))));
            } else {
                // A marker or a comment after code yields no node and its token is withdrawn, so
                // the rest of the line is passed by moving pos_ alone.
                tokens_.pop_back();
                while (!atEnd() && peek() != '\n')
                    ++pos_;
            }
        } else {
            return count;
        }
    }
}

// A value above 2147483647 does not fit and throws CError, as does an empty string.
int32_t KXParser_::lineMarkerValue(const cstr& digits) {
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end == digits.data()) throw CError("invalid conversion: " + digits);
    return value;
}

// Takes at most one `;` or newline. Blanks before it stay consumed even when the answer is false,
// and the end of the text also gives false.
bool KXParser_::maybeTerm() {
    while (isBlank(peek()))
        ++pos_;
    if (atEnd()) return false;
    if (peek() == ';') {
        ++pos_;
        return true;
    }
    if (peek() == '\n') {
        ++line_;
        ++pos_;
        return true;
    }
    return false;
}

// Passes the newline but not the spaces it counts, so pos_ is left at the start of the next line.
// Zero means either no newline here or a next line without leading spaces.
uint64_t KXParser_::indent() {
    while (isBlank(peek()))
        ++pos_;
    if (atEnd() || peek() != '\n') return 0;
    ++line_;
    ++pos_;
    return spacesFrom(*this, pos_);
}

// Passes empty lines only; a line holding just spaces is measured itself. From two newlines
// followed by four spaces and a word the result is 4.
uint64_t KXParser_::getIndent(uint64_t offset) const noexcept {
    while (offset < size_ && at(offset) == '\n')
        ++offset;
    return spacesFrom(*this, offset);
}

// Needs at least one space and then a letter, otherwise -1. For ` EOF` followed by a newline,
// offset 0 gives 4, the offset of that newline, which is not included.
int64_t KXParser_::handleEnd(uint64_t offset) const noexcept {
    if (offset >= size_ || at(offset) != ' ') return -1;
    offset += spacesFrom(*this, offset);
    if (offset >= size_ || !detail::asciiIsAlpha(at(offset))) return -1;
    while (offset < size_ && at(offset) != '\n' && at(offset) != '\0')
        ++offset;
    return int64_t(offset);
}

} // namespace vx
