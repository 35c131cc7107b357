// The direct reader accepts a strict subset of KVON: it declines at the first byte whose meaning
// depends on the expression rules (spacing of operators, heads, calls), so that every text it
// accepts reads to exactly the value and tokens of the expression parser.
#include "kx/lex/KVONDirectReader.h"

#include <charconv>
#include <cstring>

#include "vx/cLimits.h"

namespace vx::detail {

namespace {

// Token kinds as the expression parser records them.
constexpr uint8_t wordTokenKind = 0;
constexpr uint8_t stringTokenKind = 2;
constexpr uint8_t numberTokenKind = 9;

// Deeper texts go to the expression parser, which owns the nesting limits and their messages.
constexpr unsigned maxDirectDepth = 64;
// A longer token is an error of the expression parser, or for a string several tokens; either way
// the expression parser handles it.
constexpr uint64_t maxDirectToken = cMaxTokenLength;

constexpr char byteOrderMark[] = "\xEF\xBB\xBF";

// Single-letter escapes of a double-quoted string; 0 for the letters without one.
struct EscapeTable {
    char value[256] = {};
    constexpr EscapeTable() {
        value[uint8_t('"')] = '"';
        value[uint8_t('/')] = '/';
        value[uint8_t('\\')] = '\\';
        value[uint8_t('b')] = '\b';
        value[uint8_t('f')] = '\f';
        value[uint8_t('n')] = '\n';
        value[uint8_t('r')] = '\r';
        value[uint8_t('t')] = '\t';
    }
};
constexpr EscapeTable escapes;

// Bytes that a string copies as they are: printable ASCII other than the quote and the backslash.
struct PlainTable {
    bool plain[256] = {};
    constexpr PlainTable() {
        for (unsigned c = 0x20; c < 0x80; ++c)
            plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainTable plainBytes;

constexpr bool isSpace(unsigned char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
constexpr bool isNameStart(unsigned char c) noexcept {
    return asciiIsAlpha(c) || c == '_';
}
constexpr bool isNameByte(unsigned char c) noexcept {
    return asciiIsAlnum(c) || c == '_';
}

// One well-formed UTF-8 sequence at `p` (a lead byte of 0x80 or more): its length, or 0.
unsigned utf8Length(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned char c = *p;
    unsigned length;
    uint32_t cp, smallest;
    if (c >= 0xC0 && c <= 0xDF) {
        length = 2, cp = c & 0x1Fu, smallest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, cp = c & 0x0Fu, smallest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF7) {
        length = 4, cp = c & 0x07u, smallest = 0x10000;
    } else {
        return 0;
    }
    if (uint64_t(end - p) < length) return 0;
    for (unsigned k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[k] & 0x3Fu);
    }
    if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

class DirectReader {
public:
    DirectReader(const char* text, uint64_t size, bool extended, CVector<ParseToken>& tokens,
                 cvar::vector_t& scratch) noexcept
        : begin_(reinterpret_cast<const unsigned char*>(text)), p_(begin_), end_(begin_ + size),
          extended_(extended), tokens_(tokens), scratch_(scratch) {}

    bool document(cvar& out) {
        if (end_ - p_ >= 3 && std::memcmp(p_, byteOrderMark, 3) == 0) p_ += 3;
        skipSpace();
        if (p_ == end_ || !value(out)) return false;
        skipSpace();
        return p_ == end_;
    }

private:
    const unsigned char* const begin_;
    const unsigned char* p_;
    const unsigned char* const end_;
    const bool extended_;
    CVector<ParseToken>& tokens_;
    cvar::vector_t& scratch_;
    unsigned depth_ = 0;

    unsigned char next() const noexcept { return p_ < end_ ? *p_ : 0; }
    void skipSpace() noexcept {
        while (p_ < end_ && isSpace(*p_))
            ++p_;
    }
    // False, with nothing recorded, for a token past the limit.
    [[nodiscard]] bool addToken(uint8_t kind, const unsigned char* from) {
        if (uint64_t(p_ - from) > maxDirectToken) return false;
        tokens_.push_back(ParseToken::make(kind, uint64_t(from - begin_), uint64_t(p_ - from)));
        return true;
    }

    bool value(cvar& out) {
        const unsigned char c = *p_;
        if (c == '{') return map(out);
        if (c == '[') return list(out);
        if (c == '"') {
            cstr text;
            if (!string(text) || (extended_ && text.find('$') != cstr::npos)) return false;
            out = cvar(std::move(text));
            return true;
        }
        if (asciiIsDigit(c) || c == '-') return number(out);
        if (isNameStart(c)) return word(out);
        return false;
    }

    // Only the three literal words; a name followed by "(" would be a call.
    bool word(cvar& out) {
        const unsigned char* start = p_;
        while (p_ < end_ && (isNameByte(*p_) || *p_ == '#'))
            ++p_;
        const std::string_view text(reinterpret_cast<const char*>(start), size_t(p_ - start));
        if (text == "true")
            out = cvar(true);
        else if (text == "false")
            out = cvar(false);
        else if (text == "null")
            out = cvar();
        else
            return false;
        if (next() == '(') return false;
        return addToken(wordTokenKind, start);
    }

    // JSON's number grammar; an integer out of the 64-bit range becomes a float.
    bool number(cvar& out) {
        const unsigned char* start = p_;
        if (*p_ == '-') ++p_;
        const auto digitRun = [this] {
            const unsigned char* from = p_;
            while (p_ < end_ && asciiIsDigit(*p_))
                ++p_;
            return p_ > from;
        };
        if (next() == '0') {
            ++p_;
            if (asciiIsDigit(next())) return false;
        } else if (!digitRun()) {
            return false;
        }
        bool floating = false;
        if (next() == '.') {
            ++p_;
            if (!digitRun()) return false;
            floating = true;
        }
        if (next() == 'e' || next() == 'E') {
            ++p_;
            if (next() == '+' || next() == '-') ++p_;
            if (!digitRun()) return false;
            floating = true;
        }
        const unsigned char after = next();
        if (asciiIsAlpha(after) || after == '.' || after == '#') return false;
        const char* first = reinterpret_cast<const char*>(start);
        const char* last = reinterpret_cast<const char*>(p_);
        if (!floating) {
            int64_t n = 0;
            const std::from_chars_result r = std::from_chars(first, last, n);
            if (r.ec == std::errc() && r.ptr == last) {
                out = cvar(n);
                return addToken(numberTokenKind, start);
            }
        }
        double d = 0;
        const std::from_chars_result r = std::from_chars(first, last, d, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != last) return false;
        out = cvar(d);
        return addToken(numberTokenKind, start);
    }

    // A double-quoted string with the single-letter escapes and well-formed UTF-8.
    bool string(cstr& out) {
        const unsigned char* start = p_++;
        for (;;) {
            const unsigned char* run = p_;
            while (p_ < end_ && plainBytes.plain[*p_])
                ++p_;
            out.append(reinterpret_cast<const char*>(run), size_t(p_ - run));
            if (p_ == end_) return false;
            const unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                break;
            }
            if (c == '\\') {
                if (end_ - p_ < 2 || !escapes.value[p_[1]]) return false;
                out += escapes.value[p_[1]];
                p_ += 2;
            } else if (c >= 0x80) {
                const unsigned length = utf8Length(p_, end_);
                if (!length) return false;
                out.append(reinterpret_cast<const char*>(p_), length);
                p_ += length;
            } else {
                return false;
            }
        }
        return addToken(stringTokenKind, start);
    }

    // Where an element of a list may start after a complete one and a blank: the forms that the
    // expression parser reads as a new element there.
    bool startsElementAfterBlank() const noexcept {
        const unsigned char c = next();
        if (c == '"' || c == '{' || c == '[' || asciiIsDigit(c) || isNameStart(c)) return true;
        return c == '-' && p_ + 1 < end_ && asciiIsDigit(p_[1]);
    }

    bool list(cvar& out) {
        if (++depth_ > maxDirectDepth) return false;
        ++p_;
        const size_t first = scratch_.size();
        skipSpace();
        if (next() != ']') {
            for (;;) {
                if (p_ == end_) return false;
                // Read aside: a nested list grows the scratch elements while this one is read.
                cvar element;
                if (!value(element)) return false;
                scratch_.push_back(std::move(element));
                const unsigned char* afterElement = p_;
                skipSpace();
                const unsigned char c = next();
                if (c == ']') break;
                if (c == ',') {
                    ++p_;
                    skipSpace();
                    const unsigned char d = next();
                    if (d == ']' || d == ',' || d == '}') return false;
                    continue;
                }
                if (p_ == afterElement || !startsElementAfterBlank()) return false;
            }
        }
        ++p_;
        --depth_;
        // One allocation of the final size: growing the list element by element would reallocate
        // it again and again for long lists.
        cvar::vector_t elements(std::make_move_iterator(scratch_.begin() + ptrdiff_t(first)),
                                std::make_move_iterator(scratch_.end()));
        scratch_.resize(first);
        out = cvar(std::move(elements));
        return true;
    }

    // A bare key of name bytes, or a double-quoted one, then ":" after blanks.
    bool key(cstr& out) {
        const unsigned char* start = p_;
        if (*p_ == '"') {
            if (!string(out)) return false;
        } else {
            while (p_ < end_ && isNameByte(*p_))
                ++p_;
            const unsigned char stop = next();
            if (stop != ':' && !isSpace(stop)) return false;
            if (!addToken(stringTokenKind, start)) return false;
            out.assign(reinterpret_cast<const char*>(start), size_t(p_ - start));
        }
        skipSpace();
        if (next() != ':') return false;
        ++p_;
        return true;
    }

    bool map(cvar& out) {
        if (++depth_ > maxDirectDepth) return false;
        ++p_;
        cvar::map_t entries;
        skipSpace();
        if (next() != '}') {
            for (;;) {
                const unsigned char k = next();
                if (k != '"' && !isNameStart(k)) return false;
                cstr name;
                if (!key(name)) return false;
                skipSpace();
                if (p_ == end_) return false;
                cvar entry;
                if (!value(entry)) return false;
                entries.insert_or_assign(std::move(name), std::move(entry));
                const unsigned char* afterEntry = p_;
                skipSpace();
                const unsigned char c = next();
                if (c == '}') break;
                if (c == ',') {
                    ++p_;
                    skipSpace();
                    continue;
                }
                if (p_ == afterEntry) return false;
            }
        }
        ++p_;
        --depth_;
        out = cvar(std::move(entries));
        return true;
    }
};

} // namespace

bool readDirectKVON(const char* text, uint64_t size, bool extended, cvar& out, CVector<ParseToken>& tokens,
                    cvar::vector_t& scratch) {
    if (!text) return false;
    scratch.clear();
    DirectReader reader(text, size, extended, tokens, scratch);
    const bool read = reader.document(out);
    scratch.clear();
    return read;
}

} // namespace vx::detail
