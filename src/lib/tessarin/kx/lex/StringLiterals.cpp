// String and character literals as tree values: joined pieces, nodes that keep the C++ spelling,
// the cHash suffix, required string literals, and the strict string grammar of KVON.
#include "kx/KXParser_.h"

#include <algorithm>

#include "kx/lex/Escapes.h"

namespace vx {

namespace {

using namespace detail::escapes;

// The leading bytes of KVON's UTF-8 sequences: the length they announce and the smallest code
// point that length may carry (anything smaller is an overlong form).
struct Utf8Lead {
    unsigned char first;
    unsigned char last;
    unsigned length;
    uint32_t smallest;
};
// Bytes outside these ranges cannot begin a sequence: 0x80 to 0xBF are continuation bytes, 0xC0
// and 0xC1 could only start overlong forms, and 0xF5 and above would pass U+10FFFF.
constexpr Utf8Lead utf8Leads[] = {{0xC2, 0xDF, 2, 0x80}, {0xE0, 0xEF, 3, 0x800}, {0xF0, 0xF4, 4, 0x10000}};

// KVON escapes other than \u; the single quote only in strings quoted with single quotes.
struct KvonEscape {
    char letter;
    char value;
};
constexpr KvonEscape kvonEscapes[] = {{'"', '"'},  {'\'', '\''}, {'/', '/'},  {'\\', '\\'}, {'b', '\b'},
                                      {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};

cvar literalNode(const char* name, cvar&& a) {
    return cvar(cvar::cfunc(name, std::move(a)));
}

} // namespace

void KXParser_::stampLiteral(cvar& value, uint64_t line) const noexcept {
    // With lineComments set, the literals built here carry no file and line of their own.
    if (lineComments) return;
    value.fileId_ = fileId;
    value.line_ = uint32_t(line);
}

// Records one piece twice, as a stamped spelling in `parts` and as its source range in `ranges`,
// so the two lists stay parallel. Pieces must be added in source order, because the line count
// only moves forward.
void KXParser_::addQuotedPart(QuotedPieces& pieces, uint64_t start, uint64_t end) {
    // The count resumes at the start of the previous piece, so newlines inside that piece and in
    // the space after it are both included. A piece that starts two lines further down is stamped
    // with a line two higher.
    for (; pieces.offset < start; ++pieces.offset)
        if (at(pieces.offset) == '\n') ++pieces.line;
    cvar part(quotedSpelling(start, end));
    stampLiteral(part, pieces.line);
    pieces.parts.push_back(std::move(part));
    pieces.ranges.push_back(QuotedPart{start, end});
}

// Looks ahead over the literal and the strings joined to it, and decides before moving. A false
// result leaves pos_ where it was: either no literal starts here, or it is a plain one and
// literalOnly is not set.
bool KXParser_::quotedLiteral(cvar& out, bool literalOnly, bool* interpolated) {
    const uint64_t start = pos_;
    const QuotedScan scan = quotedToken(start);
    if (scan.end == 0) return false;
    QuotedPieces pieces;
    pieces.offset = start;
    pieces.line = line_;
    addQuotedPart(pieces, start, scan.end);

    const char quote = scan.quote();
    // A literal inside a marked range is verbatim: it keeps its spelling and its braces or other
    // markers are not read as interpolation. The loop below asks the same question for each
    // further piece, since one piece may lie inside a range and the next outside.
    const bool verbatim = insideMarkedRange(text_, start);
    bool spelled = verbatim || scan.spelled();
    bool interpolating = scan.interpolates() && !verbatim;
    uint64_t end = scan.end;
    // Adjacent string literals form one literal; character literals are never joined.
    while (quote == '"') {
        // The space is only looked over here. If no string follows it, `end` still names the end
        // of the last piece and the space stays unread.
        const uint64_t next = literalSpaceEnd(end);
        const QuotedScan more = quotedToken(next);
        if (more.end == 0 || more.quote() != '"') break;
        addQuotedPart(pieces, next, more.end);
        const bool inside = insideMarkedRange(text_, next);
        spelled = spelled || inside || more.spelled();
        interpolating = interpolating || (more.interpolates() && !inside);
        end = more.end;
    }

    // One interpolating piece makes the whole joined literal an interpolated one, so this test
    // comes before the spelled and plain cases.
    if (interpolating) {
        if (literalOnly) error("expected literal text without interpolation");
        if (interpolated) *interpolated = true;
        const uint64_t line = line_;
        out = interpolatedLiteral(pieces.parts, pieces.ranges);
        stampLiteral(out, line);
        return true;
    }
    // A plain literal is the expression parser's to read as a string value.
    if (!literalOnly && !spelled) return false;

    // The line is saved before advancing, since a literal of several pieces may end on a later
    // line than the one it must be stamped with.
    const uint64_t line = line_;
    token(quote == '"' ? stringToken : characterToken, 0);
    advanceTo(end, true);
    // A string node holds the vector of its pieces even when there is just one; a character node
    // holds its single spelling directly.
    out = quote == '"' ? literalNode("StringLiteral", cvar(std::move(pieces.parts)))
                       : literalNode("CharacterLiteral", std::move(pieces.parts[0]));
    stampLiteral(out, line);

    // A suffix wraps the finished node: "ab"# becomes Call(cHash(StringLiteral)), and "ab"7#
    // becomes the same call with 7 as a second argument to cHash. Digits directly after the
    // closing quote therefore commit to a '#'.
    if (!literalOnly && quote == '"') {
        if (pos_ < size_ && peek() == '#') {
            accept('#');
            out = literalNode("Call", literalNode("cHash", std::move(out)));
        } else if (detail::asciiIsDigit(peek())) {
            const uint64_t n = decimal(numberToken, pos_);
            expect('#');
            out = cvar(cvar::cfunc("Call", cvar::cfunc("cHash", std::move(out), int64_t(n))));
        }
    }
    return true;
}

cvar KXParser_::stringLiteral() {
    const QuotedScan scan = quotedToken(pos_);
    if (scan.end == 0 || scan.quote() != '"') error("expected string literal");
    // Plain literals, with the plain literals joined to them, are their text; a literal with a
    // spelled or verbatim piece keeps its spelling as a StringLiteral node.
    bool plain = true;
    // A first pass over all the pieces without consuming them, because a single spelled piece at
    // the end changes how the first one has to be kept.
    for (uint64_t at = pos_;;) {
        const QuotedScan piece = quotedToken(at);
        plain = plain && !piece.spelled() && !piece.interpolates() && !insideMarkedRange(text_, at);
        const uint64_t next = literalSpaceEnd(piece.end);
        const QuotedScan more = quotedToken(next);
        if (more.end == 0 || more.quote() != '"') break;
        at = next;
    }
    cvar out;
    if (!plain) {
        // pos_ is still at the first piece, so quotedLiteral reads the whole sequence again. With
        // literalOnly set it reports interpolation as an error and reads no cHash suffix.
        quotedLiteral(out, true, nullptr);
        return out;
    }
    const uint64_t line = line_;
    cstr text;
    for (;;) {
        token(stringToken, 1);
        text += quotedText(nullptr);
        const uint64_t next = literalSpaceEnd(pos_);
        const QuotedScan more = quotedToken(next);
        if (more.end == 0 || more.quote() != '"') break;
        // Reached only when another string follows, so space and comments after the last piece are
        // left for the caller.
        advanceTo(next, false);
    }
    out = cvar(std::move(text));
    stampLiteral(out, line);
    return out;
}

uint32_t KXParser_::kvonHexQuad() {
    // The first test keeps the unsigned subtraction from wrapping.
    if (pos_ >= size_ || size_ - pos_ < 4) error("invalid Unicode escape");
    uint32_t value = 0;
    for (uint64_t i = 0; i < 4; ++i) {
        const int d = hexDigit(at(pos_ + i));
        if (d < 0) error("invalid Unicode escape");
        // Digits come highest first: 00E9 gives 0, 0, 14 and then 14 * 16 + 9 = 233.
        value = value * 16 + uint32_t(d);
    }
    advance(4);
    return value;
}

// Validates the sequence at pos_ and returns its length without moving, so that kvonString can
// copy the bytes unchanged.
unsigned KXParser_::kvonUtf8Length() const {
    const unsigned char c = peek();
    const Utf8Lead* lead = std::find_if(std::begin(utf8Leads), std::end(utf8Leads),
                                        [c](const Utf8Lead& l) { return c >= l.first && c <= l.last; });
    if (lead == std::end(utf8Leads)) error("invalid UTF-8 leading byte");
    // The shift leaves just the payload bits of the leading byte: 0x1F for two bytes, 0x0F for
    // three, 0x07 for four. For C3 A9 that is 3, and 3 << 6 | 0x29 gives 233, U+00E9.
    uint32_t cp = c & (0x7Fu >> lead->length);
    for (unsigned k = 1; k < lead->length; ++k) {
        const uint64_t offset = uint64_t(pos_) + k;
        if (offset >= size_ || (at(offset) & 0xC0) != 0x80) error("invalid UTF-8 continuation byte");
        cp = cp << 6 | (at(offset) & 0x3F);
    }
    // The lead table alone lets some bad sequences through: E0 80 80 decodes to 0 and is overlong,
    // ED A0 80 is the surrogate U+D800, and F4 90 80 80 is 0x110000.
    if (cp < lead->smallest || cp > 0x10FFFF || isSurrogate(cp)) error("invalid UTF-8 code point");
    return lead->length;
}

cstr KXParser_::kvonString(char quote) {
    if (atEnd()) error("unexpected EOF");
    // Taken before the opening quote, so the recorded tokens cover both quotes. The byte stepped
    // over next is not compared with `quote`; the caller must already stand on it.
    const uint64_t start = pos_;
    step();
    cstr out;
    for (;;) {
        const unsigned char c = peek();
        if (!atEnd() && c == static_cast<unsigned char>(quote)) {
            step();
            break;
        }
        if (c < 0x20) error("unescaped control character or EOF in string");
        if (c >= 0x80) {
            const unsigned length = kvonUtf8Length();
            out.append(text_ + pos_, length);
            advance(length);
            continue;
        }
        step();
        if (c != '\\') {
            out += char(c);
            continue;
        }
        if (atEnd()) error("unexpected EOF");
        const unsigned char e = peek();
        step();
        if (e == 'u') {
            uint32_t cp = kvonHexQuad();
            if (isLowSurrogate(cp)) error("unpaired low Unicode surrogate");
            if (isHighSurrogate(cp))
                cp = pairSurrogates(*this, pos_, cp, [&] {
                    advance(2);
                    return kvonHexQuad();
                });
            out += cEncodeUTF8(cp);
            continue;
        }
        const KvonEscape* escape = std::find_if(std::begin(kvonEscapes), std::end(kvonEscapes),
                                                [e](const KvonEscape& k) { return k.letter == char(e); });
        if (escape == std::end(kvonEscapes) || (e == '\'' && quote != '\'')) error("invalid string escape");
        out += escape->value;
    }
    // Tokens are bounded at 65535 bytes: a longer string is recorded as consecutive pieces.
    for (uint64_t from = start; from < pos_;) {
        // A string of 70000 bytes with its quotes gives pieces of 65535 and 4465 bytes, each
        // starting where the one before ended.
        const uint64_t to = from + std::min<uint64_t>(maxTokenLength, pos_ - from);
        addToken(stringToken, from, to);
        from = to;
    }
    return out;
}

} // namespace vx
