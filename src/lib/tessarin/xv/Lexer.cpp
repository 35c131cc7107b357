// The scanner: blanks and comments, indentation, names and literal words, map keys and the
// lookahead that tells map literals and named arguments from other forms.
#include "xv/XVParser_.h"

namespace vx {

namespace {

// Digits are excluded, so a digit ends a segment after a dot in dottedName().
bool segmentByte(unsigned char c) noexcept {
    return detail::asciiIsAlpha(c) || c == '_';
}

// The pieces of a dotted name joined in reverse order with '_'.
cstr joinedName(const cstr& text) {
    // Works from the last dot to the first: "a.b.C" becomes "C_b_a".
    cstr out;
    size_t end = text.size();
    while (true) {
        const size_t dot = text.rfind('.', end == 0 ? 0 : end - 1);
        // dot < end stops the loop when the text begins with a dot: end is then 0 and rfind finds
        // that same dot again.
        const bool found = dot != cstr::npos && dot < end;
        const size_t from = found ? dot + 1 : 0;
        if (!out.empty()) out += '_';
        out.append(text, from, end - from);
        if (!found) break;
        end = dot;
    }
    return out;
}

} // namespace

// Passes blanks and comments and returns the number of blanks since the last line end, with a tab
// counting as one. The bytes of a comment are not counted. With null statements, or while discard
// is set, comments are passed without leaving nodes.
int64_t XVParser_::skip(cvar::cfunc* statements) {
    int64_t column = 0;
    while (true) {
        const unsigned char c = peek();
        if (atEnd()) return column;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
            ++column;
        } else if (c == '\n') {
            ++pos_;
            ++line_;
            column = 0;
        } else if (c == '/' && at(pos_ + 1) == '*') {
            cstr inner = blockComment();
            if (statements && !discard) statements->push(xvNode("Comment", std::move(inner)));
        } else if ((c == '/' && at(pos_ + 1) == '/') || c == '#') {
            const uint64_t opener = pos_;
            const uint64_t length = c == '#' ? 1 : 2;
            lineComment(length);
            if (statements && !discard) {
                // Looks back over blanks from the opener: a comment alone on its line becomes a
                // node, one that follows code on the line does not.
                uint64_t back = opener;
                while (back > 0 && isBlank(at(back - 1)))
                    --back;
                if (back == 0 || at(back - 1) == '\n')
                    statements->push(xvNode("LineComment", textSince(opener + length)));
            }
        } else {
            return column;
        }
    }
}

void XVParser_::lineComment(uint64_t openerLength) {
    token(commentToken, openerLength);
    // The line end is left for the caller, which has to count it.
    while (!atEnd() && peek() != '\n')
        extendToken(1);
}

// Measures without moving the cursor: empty lines are passed, then spaces are counted, and a tab
// ends the count. Two line ends followed by two spaces give 2.
uint64_t XVParser_::getIndent() const noexcept {
    uint64_t p = pos_;
    while (p < size_ && at(p) == '\n')
        ++p;
    uint64_t n = 0;
    while (p + n < size_ && at(p + n) == ' ')
        ++n;
    return n;
}

cstr XVParser_::blockComment() {
    token(commentToken, 2);
    const uint64_t inner = pos_;
    while (true) {
        if (atEnd()) error("unterminated block comment");
        if (peek() == '*' && at(pos_ + 1) == '/') {
            cstr text = textSince(inner);
            extendToken(2);
            return text;
        }
        if (peek() == '\n') ++line_;
        extendToken(1);
    }
}

uint64_t XVParser_::dottedRunEnd(uint64_t from) noexcept {
    LookaheadMemory& m = lookahead_;
    // Any position inside a run has the same end, so the last run answers for all its later parts.
    // This keeps a long dotted name from being scanned again at each dot, and it holds only while
    // the text stays unchanged.
    if (from >= m.dottedFrom && from < m.dottedEnd) return m.dottedEnd;
    uint64_t p = from;
    while (p < size_ && (isNameByte(at(p)) || at(p) == '.'))
        ++p;
    m.dottedFrom = from;
    m.dottedEnd = p;
    return p;
}

uint64_t XVParser_::blankRunEnd(uint64_t from) noexcept {
    LookaheadMemory& m = lookahead_;
    // The same memory for blanks, used by newlineStep, which would otherwise rescan a run of empty
    // lines at each of them.
    if (from >= m.blanksFrom && from < m.blanksEnd) return m.blanksEnd;
    uint64_t p = from;
    while (p < size_ && (at(p) == ' ' || at(p) == '\t' || at(p) == '\n' || at(p) == '\r'))
        ++p;
    m.blanksFrom = from;
    m.blanksEnd = p;
    return p;
}

// Reads a name whose first byte is already consumed and decides how far its dots belong to it.
// Dots count only if the whole dotted run is followed by '(': "a.b" returns "a" and leaves the dot
// for dotStep.
cstr XVParser_::dottedName(uint64_t start) {
    while (isNameByte(peek()))
        extendToken(1);
    bool joined = false;
    while (peek() == '.') {
        const uint64_t dot = pos_;
        if (!joined) {
            const uint64_t p = dottedRunEnd(dot + 1);
            if (p >= size_ || at(p) != '(') return textSince(start);
        }
        const bool upper = detail::asciiIsUpper(at(dot + 1));
        uint64_t end = dot + 1;
        while (end < size_ && segmentByte(at(end)))
            ++end;
        if (at(end) == '.' && end < size_) {
            if (upper) joined = true;
            advanceTo(end, true);
            continue;
        }
        // Without a segment starting in upper case the last dot is left as a field access:
        // "a.b.c(" returns "a.b". "a.b.C(" takes all three segments and returns "C_b_a".
        if (!joined && !upper) return textSince(start);
        advanceTo(end, true);
        return joinedName(textSince(start));
    }
    return joined ? joinedName(textSince(start)) : textSince(start);
}

// Turns true, false, null and none into their values and other words into symbols; nameForm()
// relies on isSymbol() to tell the two apart. The words are compared by hash, with the four
// constants built once.
cvar XVParser_::literalWord(const cstr& word) {
    const cvar::csym symbol(word);
    static const cvar::csym trueWord("true"), falseWord("false"), nullWord("null"), noneWord("none");
    if (symbol.hash == trueWord.hash) return cvar(true);
    if (symbol.hash == falseWord.hash) return cvar(false);
    if (symbol.hash == nullWord.hash) return cvar();
    if (symbol.hash == noneWord.hash) return cvar::none();
    return cvar(symbol);
}

// Looks ahead from the byte after the bracket without moving the cursor. Normally it seeks a key
// followed by ':', as in "{a: 1}"; in argument mode it seeks a name directly followed by '=', as
// in "(a=1".
bool XVParser_::isMap(bool argumentMode) const {
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    uint64_t p = pos_ + 1;
    bool atStart = true;
    while (true) {
        if (p >= size_) return false;
        const unsigned char c = at(p);
        if (blank(c)) {
            while (p < size_ && blank(at(p)))
                ++p;
            // Leading blanks mean nothing. After a name, blanks may still lead to ':' in a map,
            // but rule out a named argument.
            if (atStart) continue;
            if (argumentMode) return false;
            return p < size_ && at(p) == ':' && (p + 1 >= size_ || (at(p + 1) != ':' && at(p + 1) != '='));
        }
        if (c == '"' || c == '\'') {
            ++p;
            while (true) {
                if (p >= size_ || at(p) == 0) error("unexpected EOF");
                if (at(p) == '\\') {
                    // A backslash takes the next byte with it, so an escaped quote does not end
                    // the key.
                    p += 2;
                    continue;
                }
                if (at(p) == c) break;
                ++p;
            }
            ++p;
            while (p < size_ && blank(at(p)))
                ++p;
            if (!argumentMode) return p < size_ && at(p) == ':';
            return p < size_ && at(p) == '=' && endsName(at(p - 1));
        }
        if (c == '#') return true;
        if (c == '/') {
            if (at(p + 1) == '/') {
                while (p < size_ && at(p) != '\n')
                    ++p;
                continue;
            }
            if (at(p + 1) == '*') {
                p += 2;
                while (true) {
                    if (p + 1 >= size_) error("unterminated block comment");
                    if (at(p) == '*' && at(p + 1) == '/') break;
                    ++p;
                }
                p += 2;
                continue;
            }
            return false;
        }
        if (detail::asciiIsDigit(c)) {
            // A digit may continue a key but not begin one: "{a1: 2}" is a map, "{1" is not.
            if (atStart) return false;
            ++p;
            continue;
        }
        if (detail::asciiIsAlpha(c) || c == '_') {
            atStart = false;
            ++p;
            continue;
        }
        if (c == ':' && !atStart) {
            if (argumentMode) return false;
            // "::" and ":=" do not end a key, so "{a := 1" is not read as a map.
            return p + 1 >= size_ || (at(p + 1) != ':' && at(p + 1) != '=');
        }
        // "==" compares: it names no entry.
        if (c == '=' && !atStart) return argumentMode && endsName(at(p - 1)) && at(p + 1) != '=';
        // "{}" is an empty map, while "{a}" is not a map and goes to lambda().
        if (c == '}') return atStart;
        return false;
    }
}

cstr XVParser_::mapKey(uint64_t start) {
    while (!atEnd()) {
        const unsigned char c = peek();
        // '=' ends the key unless ':' follows: "a=1" gives "a", while "a=:1" gives "a=".
        if (c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' ||
            c == ',' || c == ':' || (c == '=' && at(pos_ + 1) != ':'))
            break;
        extendToken(1);
    }
    return textSince(start);
}

} // namespace vx
