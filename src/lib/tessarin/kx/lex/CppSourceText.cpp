#include "kx/lex/CppSourceText.h"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "kx/KXParser_.h"
#include "kx/lex/IdentifierBytes.h"
#include "kx/lex/Unicode.h"

namespace vx::detail {

namespace {

// What a byte can begin in the scan.
enum ByteClass : uint8_t {
    Ordinary,
    Blank, // tab, vertical tab, form feed, carriage return, space
    Newline,
    Slash,     // a comment, perhaps
    Hash,      // a directive at the start of a line
    Percent,   // %: %>
    Less,      // <% <:
    Colon,     // :>
    Quote,     // " '
    Prefix,    // u U L R: a literal's prefix or an identifier
    Letter,    // other ASCII letters and '_'
    High,      // 0x80 and above: a non-ASCII identifier character
    Backslash, // perhaps a universal character name
};

constexpr std::array<ByteClass, 256> byteClasses = [] {
    std::array<ByteClass, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        if (asciiIsAlpha(static_cast<unsigned char>(c)) || c == '_') t[c] = Letter;
        if (c >= 0x80) t[c] = High;
    }
    for (unsigned char c : {'\t', '\v', '\f', '\r', ' '})
        t[c] = Blank;
    for (unsigned char c : {'u', 'U', 'L', 'R'})
        t[c] = Prefix;
    t['\n'] = Newline;
    t['/'] = Slash;
    t['#'] = Hash;
    t['%'] = Percent;
    t['<'] = Less;
    t[':'] = Colon;
    t['"'] = Quote;
    t['\''] = Quote;
    t['\\'] = Backslash;
    return t;
}();

// How a byte stands in a stretch of code that the scan crosses without looking, when neither
// flag is set: blanks, ordinary bytes, '#' and ASCII identifiers change nothing there. A literal
// prefix letter is quiet only right after a letter or '_', where it cannot begin an identifier.
enum Quietness : uint8_t {
    loud = 0,
    quiet = 1,
    quietAfterLetter = 2,
    letterOrUnderscore = 4,
};

constexpr std::array<uint8_t, 256> quietness = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        switch (byteClasses[c]) {
        case Ordinary:
        case Blank:
        case Hash: t[c] = quiet; break;
        case Letter: t[c] = quiet | letterOrUnderscore; break;
        case Prefix: t[c] = quietAfterLetter | letterOrUnderscore; break;
        default: t[c] = loud; break;
        }
    return t;
}();

constexpr uint64_t highBits = 0x8080808080808080ull;
constexpr uint64_t lowBits = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t newlines = 0x0A0A0A0A0A0A0A0Aull;
constexpr uint32_t noCodePoint = 0xFFFFFFFFu;
constexpr uint32_t largestBasicOrControl = 0x9F;
// Above this, one more hexadecimal digit would pass U+10FFFF.
constexpr uint32_t lastExtensible = 0x10FFF;

uint64_t load8(const char* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The number of line feeds among the eight bytes of a word.
unsigned newlinesIn(uint64_t word) noexcept {
    const uint64_t x = word ^ newlines;
    // 0x80 exactly in the bytes of x that are zero, without carries between bytes.
    const uint64_t zero = ~(((x & lowBits) + lowBits) | x | lowBits);
    return unsigned(std::popcount(zero));
}

// The length of the well-formed UTF-8 sequence at p (lead byte 0x80 or above), 0 when it is not.
unsigned sequenceLength(const unsigned char* p, uint64_t available) noexcept {
    const unsigned char lead = p[0];
    unsigned length;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    if (available < length || p[1] < low || p[1] > high) return 0;
    for (unsigned i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return length;
}

// The code point of the valid sequence at p and its length.
uint32_t decodeValid(const unsigned char* p, unsigned& length) noexcept {
    const unsigned char lead = p[0];
    if (lead < 0xE0) {
        length = 2;
        return uint32_t(lead & 0x1F) << 6 | (p[1] & 0x3F);
    }
    if (lead < 0xF0) {
        length = 3;
        return uint32_t(lead & 0x0F) << 12 | uint32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    }
    length = 4;
    return uint32_t(lead & 0x07) << 18 | uint32_t(p[1] & 0x3F) << 12 | uint32_t(p[2] & 0x3F) << 6 |
           (p[3] & 0x3F);
}

constexpr bool isDirectiveBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r';
}
constexpr bool isUniversalLetter(char c) noexcept {
    return c == 'u' || c == 'U' || c == 'N';
}

// From a scan position `p` where neither flag is set, the first position where the scan has to
// look: the quiet bytes before it change nothing. A byte that may continue an identifier (a byte
// of 0x80 and above, a backslash, a literal prefix letter) stops the stretch at the start of the
// identifier bytes before it, so that the scan reads that identifier whole.
uint64_t quietEnd(const char* source, uint64_t size, uint64_t p) noexcept {
    const uint64_t from = p;
    unsigned afterLetter = 0; // quietAfterLetter when the byte before is a letter or '_'
    for (; p < size; ++p) {
        const uint8_t q = quietness[static_cast<unsigned char>(source[p])];
        if (!(q & (quiet | afterLetter))) break;
        afterLetter = (q & letterOrUnderscore) ? quietAfterLetter : 0;
    }
    if (p == size) return p;
    const ByteClass stop = byteClasses[static_cast<unsigned char>(source[p])];
    if (stop == High || stop == Backslash || stop == Prefix)
        while (p > from && asciiIdentifierBytes[static_cast<unsigned char>(source[p - 1])])
            --p;
    return p;
}

// The end of the ASCII identifier bytes of source[0, size) from `p` on. Eight bytes at a time:
// most identifiers end within the first word, on a branch that is rarely taken the other way.
uint64_t asciiIdentifierEnd(const char* source, uint64_t size, uint64_t p) noexcept {
    for (; p + 8 <= size; p += 8) {
        const uint64_t others = ~identifierBytesIn(load8(source + p)) & highBits;
        if (others) return p + uint64_t(std::countr_zero(others) / 8);
    }
    while (p < size && asciiIdentifierBytes[static_cast<unsigned char>(source[p])])
        ++p;
    return p;
}

// Passes the blanks, newlines and ordinary bytes from `p`, which change only the two flags.
uint64_t plainRun(const char* source, uint64_t size, uint64_t p, bool& lineStart,
                  bool& moduleImport) noexcept {
    for (ByteClass kind; p < size && (kind = byteClasses[static_cast<unsigned char>(source[p])]) <= Newline;
         ++p) {
        lineStart = kind == Newline || (lineStart && kind == Blank);
        moduleImport = moduleImport && kind == Blank;
    }
    return p;
}

} // namespace

CppSourceText::CppSourceText(SourceRewrite& record, const char* source, uint64_t size,
                             const KXParser_& parser)
    : CppSourceText(record, source, size, parser, true) {}

CppSourceText::CppSourceText(SourceRewrite& record, const char* source, uint64_t size,
                             const KXParser_& parser, bool crossQuietStretches)
    : record_(record), source_(source), size_(source ? size : 0), name_(parser.sourceName()),
      crossQuietStretches_(crossQuietStretches) {
    validateUTF8();
    scan();
}

void CppSourceText::fail(uint64_t offset, const char* message) const {
    if (offset > size_) offset = size_;
    uint64_t line = 1, p = 0;
    for (; p + 64 <= offset; p += 64)
        for (uint64_t k = 0; k < 64; k += 8)
            line += newlinesIn(load8(source_ + p + k));
    for (; p + 8 <= offset; p += 8)
        line += newlinesIn(load8(source_ + p));
    for (; p < offset; ++p)
        line += source_[p] == '\n';
    cstr text;
    if (!name_.empty()) {
        text += name_;
        text += ':';
    }
    text += std::to_string(line);
    text += ": ";
    text += message;
    throw CParseError(text, int32_t(uint32_t(line)));
}

void CppSourceText::replace(uint64_t start, uint64_t end, const char* text, uint64_t length) {
    cstr& out = record_.text;
    if (record_.replacements.empty()) out.reserve(size_ + 16);
    out.append(source_ + copied_, start - copied_);
    const uint64_t rewrittenStart = out.size();
    out.append(text, length);
    record_.replacements.push_back(SourceReplacement{start, end, rewrittenStart, out.size()});
    copied_ = end;
}

void CppSourceText::validateUTF8() const {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(source_);
    uint64_t p = 0;
    while (p < size_) {
        // ASCII, sixteen and then eight bytes at a time.
        while (p + 16 <= size_ && ((load8(source_ + p) | load8(source_ + p + 8)) & highBits) == 0)
            p += 16;
        while (p + 8 <= size_ && (load8(source_ + p) & highBits) == 0)
            p += 8;
        while (p < size_ && s[p] < 0x80)
            ++p;
        if (p >= size_) break;
        const unsigned length = sequenceLength(s + p, size_ - p);
        if (length == 0) fail(p, "source is not valid UTF-8");
        p += length;
    }
}

inline uint64_t CppSourceText::identifier(uint64_t p, bool lineStart, bool& moduleImport) {
    // At the start of a line, or after export there, import and export are module words.
    const bool moduleWord = moduleImport || lineStart;
    moduleImport = false;
    const uint64_t start = p;
    p = asciiIdentifierEnd(source_, size_, p);
    if (p < size_ && (static_cast<unsigned char>(source_[p]) >= 0x80 ||
                      (source_[p] == '\\' && p + 1 < size_ && isUniversalLetter(source_[p + 1]))))
        return unicodeIdentifier(start); // neither import nor export
    if (!moduleWord) return p;
    const std::string_view word(source_ + start, p - start);
    moduleImport = lineStart && word == "export";
    return word == "import" ? afterImport(p) : p;
}

uint64_t CppSourceText::afterImport(uint64_t p) const noexcept {
    // A header name is not read as identifiers.
    uint64_t q = p;
    while (q < size_ && (source_[q] == ' ' || source_[q] == '\t'))
        ++q;
    if (q < size_ && source_[q] == '<')
        if (const void* close = std::memchr(source_ + q + 1, '>', size_ - q - 1))
            return uint64_t(static_cast<const char*>(close) - source_) + 1;
    return p;
}

// The end of the comment that starts at `p`, or `p` when none does; a block comment over a line end
// sets `lineStart`.
inline uint64_t CppSourceText::commentEnd(uint64_t p, char next, bool& lineStart) const noexcept {
    if (next == '/') {
        const void* end = std::memchr(source_ + p, '\n', size_ - p);
        return end ? uint64_t(static_cast<const char*>(end) - source_) : size_;
    }
    if (next == '*') {
        const size_t close = std::string_view(source_, size_).find("*/", p + 2);
        const uint64_t end = close == std::string_view::npos ? size_ : close + 2;
        if (std::memchr(source_ + p, '\n', end - p)) lineStart = true;
        return end;
    }
    return p;
}

// The digraph at `p` replaced by its token, and the offset after it (after the directive of a `%:`
// that opens a line); `p` when none stands there.
inline uint64_t CppSourceText::digraph(uint64_t p, char next, bool lineStart) {
    const char first = source_[p];
    if (first == '%' && next == ':') {
        replace(p, p + 2, "#", 1);
        return lineStart ? directiveEnd(p + 2) : p + 2;
    }
    // <:: not followed by ':' or '>' is '<' and "::" (std::vector<::std::string>).
    const bool scope = first == '<' && next == ':' && p + 2 < size_ && source_[p + 2] == ':' &&
                       (p + 3 >= size_ || (source_[p + 3] != ':' && source_[p + 3] != '>'));
    const char* token = first == '%' && next == '>'   ? "}"
                        : first == '<' && next == '%' ? "{"
                        : first == '<' && next == ':' ? (scope ? nullptr : "[")
                        : first == ':' && next == '>' ? "]"
                                                      : nullptr;
    if (!token) return p;
    replace(p, p + 2, token, 1);
    return p + 2;
}

void CppSourceText::scan() {
    // A byte order mark is dropped.
    uint64_t p = size_ >= 3 && std::memcmp(source_, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    if (p) replace(0, 3, "", 0);
    bool lineStart = true;
    bool moduleImport = false;
    while (p < size_) {
        if (crossQuietStretches_ && !lineStart && !moduleImport) {
            p = quietEnd(source_, size_, p);
            if (p == size_) break;
        }
        const ByteClass kind = byteClasses[static_cast<unsigned char>(source_[p])];
        if (kind <= Newline) {
            p = plainRun(source_, size_, p, lineStart, moduleImport);
            continue;
        }
        // Identifiers are most of what is not blank: decided before the dispatch on the rest.
        if (kind == Letter) {
            p = identifier(p, lineStart, moduleImport);
            lineStart = false;
            continue;
        }
        const char next = p + 1 < size_ ? source_[p + 1] : '\0';
        switch (kind) {
        case Slash:
            if (const uint64_t end = commentEnd(p, next, lineStart); end != p) {
                p = end;
                continue;
            }
            break;
        case Hash:
            if (lineStart) {
                p = directiveEnd(p);
                lineStart = moduleImport = false;
                continue;
            }
            break;
        case Percent:
        case Less:
        case Colon:
            if (const uint64_t end = digraph(p, next, lineStart); end != p) {
                p = end;
                lineStart = moduleImport = false;
                continue;
            }
            break;
        case Quote:
        case Prefix:
            if (const uint64_t end = literalEnd(p); end != p) {
                p = end;
                lineStart = moduleImport = false;
                continue;
            }
            if (kind == Prefix) {
                p = identifier(p, lineStart, moduleImport);
                lineStart = false;
                continue;
            }
            break;
        case Letter:
        case High:
            p = identifier(p, lineStart, moduleImport);
            lineStart = false;
            continue;
        case Backslash:
            if (isUniversalLetter(next)) {
                p = identifier(p, lineStart, moduleImport);
                lineStart = false;
                continue;
            }
            break;
        case Ordinary:
        case Blank:
        case Newline: break;
        }
        ++p;
        lineStart = moduleImport = false;
    }
    if (!record_.replacements.empty()) record_.text.append(source_ + copied_, size_ - copied_);
}

uint64_t CppSourceText::directiveEnd(uint64_t p) const noexcept {
    const uint64_t first = p;
    for (;;) {
        const void* found = std::memchr(source_ + p, '\n', size_ - p);
        if (!found) return size_;
        const uint64_t newline = uint64_t(static_cast<const char*>(found) - source_);
        uint64_t b = newline;
        while (b > first && isDirectiveBlank(source_[b - 1]))
            --b;
        if (b == first || source_[b - 1] != '\\') return newline;
        p = newline + 1;
    }
}

uint64_t CppSourceText::unicodeIdentifier(uint64_t start) {
    codePoints_.clear();
    const unsigned char* s = reinterpret_cast<const unsigned char*>(source_);
    // The first character that the identifier classes refuse. It is reported once the whole
    // identifier is read, so that an error in a later escape comes first.
    const char* refusal = nullptr;
    uint64_t refusedAt = 0;
    // An identifier of settled code points only is in normalization form C without a test.
    bool settled = true;
    uint64_t p = start;
    while (p < size_) {
        const unsigned char c = s[p];
        uint32_t codePoint;
        uint64_t next;
        if (c == '\\' && p + 1 < size_ && isUniversalLetter(source_[p + 1])) {
            next = p;
            codePoint = universalCharacter(next);
            if (codePoint <= largestBasicOrControl)
                fail(p, "a universal character name cannot name a basic or control character here");
            const cstr encoded = cEncodeUTF8(codePoint);
            replace(p, next, encoded.data(), encoded.size());
        } else if (c >= 0x80) {
            unsigned length;
            codePoint = decodeValid(s + p, length);
            next = p + length;
        } else if (asciiIdentifierBytes[c]) {
            codePoint = c;
            next = p + 1;
        } else {
            break;
        }
        const bool first = codePoints_.empty();
        if (codePoint < 0x80) {
            const auto ascii = static_cast<unsigned char>(codePoint);
            if (!refusal && !(first ? KXParser_::isNameStart(ascii) : KXParser_::isNameByte(ascii))) {
                refusal =
                    first ? "invalid initial character in identifier" : "invalid character in identifier";
                refusedAt = p;
            }
        } else {
            const uint8_t traits = cppUnicode::codePointTraits(codePoint);
            const uint8_t allowed = first ? cppUnicode::identifierStart
                                          : cppUnicode::identifierStart | cppUnicode::identifierContinue;
            if (!refusal && !(traits & allowed)) {
                refusal =
                    first ? "invalid initial character in identifier" : "invalid character in identifier";
                refusedAt = p;
            }
            settled = settled && (traits & cppUnicode::settledForNFC);
        }
        codePoints_.push_back(codePoint);
        p = next;
    }
    if (refusal) fail(refusedAt, refusal);
    // The loop above took at least one non-ASCII character.
    if (!settled && !cppUnicode::isNFC(codePoints_))
        fail(start, "identifier must be in Unicode normalization form C");
    return p;
}

uint64_t CppSourceText::literalEnd(uint64_t p) const noexcept {
    const auto byte = [this](uint64_t q) { return q < size_ ? source_[q] : '\0'; };
    uint64_t q = p;
    bool prefixed = true;
    if (byte(q) == 'u' && byte(q + 1) == '8')
        q += 2;
    else if (byte(q) == 'L' || byte(q) == 'U' || byte(q) == 'u')
        q += 1;
    else
        prefixed = false;
    const bool raw = byte(q) == 'R';
    if (raw) ++q;
    if (q >= size_) return p;
    const char quote = source_[q];
    if (quote != '"' && (raw || quote != '\'')) return p;

    const auto identifierByte = [this](uint64_t r) {
        return r < size_ && asciiIdentifierBytes[static_cast<unsigned char>(source_[r])];
    };
    if (quote == '\'' && !prefixed && p > 0 && identifierByte(p - 1) && identifierByte(q + 1)) return p;

    const std::string_view all(source_, size_);
    if (!prefixed && !raw && byte(q + 1) == '"' && byte(q + 2) == '"') {
        const size_t close = all.find("\"\"\"", q + 3);
        return close == std::string_view::npos ? size_ : close + 3;
    }
    if (raw) {
        const size_t open = all.find('(', q + 1);
        if (open == std::string_view::npos || open - (q + 1) > cMaxRawDelimiter) return size_;
        const std::string_view delimiter = all.substr(q + 1, open - (q + 1));
        for (size_t close = all.find(')', open + 1); close != std::string_view::npos;
             close = all.find(')', close + 1)) {
            const std::string_view rest = all.substr(close + 1);
            if (rest.size() > delimiter.size() && rest.substr(0, delimiter.size()) == delimiter &&
                rest[delimiter.size()] == '"')
                return close + 1 + delimiter.size() + 1;
        }
        return size_;
    }
    for (uint64_t r = q + 1; r < size_; ++r) {
        if (source_[r] == '\\')
            ++r;
        else if (source_[r] == quote)
            return r + 1;
    }
    return size_;
}

uint32_t CppSourceText::universalCharacter(uint64_t& cursor) const {
    const uint64_t backslash = cursor;
    const auto byte = [this](uint64_t q) { return q < size_ ? source_[q] : '\0'; };
    const char letter = byte(backslash + 1);
    if (letter == 'N') {
        if (byte(backslash + 2) != '{') fail(backslash, "expected a braced Unicode character name");
        const uint64_t first = backslash + 3;
        uint64_t q = first;
        while (q < size_ && source_[q] != '}' && source_[q] != '\n')
            ++q;
        if (q >= size_ || source_[q] == '\n') fail(backslash, "unterminated Unicode character name");
        const uint32_t codePoint = cppUnicode::lookupName(source_ + first, q - first);
        if (codePoint == noCodePoint) fail(backslash, "unknown Unicode character name");
        cursor = q + 1;
        return codePoint;
    }
    const bool braced = byte(backslash + 2) == '{';
    if (letter == 'U' && braced) fail(backslash, "only \\u permits a braced hexadecimal escape");
    uint64_t q = backslash + 2 + (braced ? 1 : 0);
    const uint64_t required = letter == 'u' ? 4 : 8;
    uint32_t value = 0;
    uint64_t digits = 0;
    while (q < size_ && (braced || digits < required)) {
        const int d = KXParser_::hexDigit(static_cast<unsigned char>(source_[q]));
        if (d < 0) break;
        if (value > lastExtensible) fail(backslash, "invalid Unicode scalar value");
        value = value * 16 + uint32_t(d);
        ++q;
        ++digits;
    }
    if (digits == 0 || (!braced && digits < required)) fail(backslash, "invalid Unicode escape");
    if (braced) {
        if (byte(q) != '}') fail(backslash, "invalid Unicode escape");
        ++q;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        fail(backslash, "invalid Unicode scalar value");
    cursor = q;
    return value;
}

} // namespace vx::detail
