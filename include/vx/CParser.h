// The parse framework under every parser of the system: source text, position, line counter, token
// list, parse-state stacks with per-kind free lists, nesting limits and the positioned parse error.
#pragma once

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <tuple>
#include <utility>

#include "vx/cLimits.h"
#include "vx/cvar.h"

namespace vx {

namespace detail {

// One recorded token, 8 bytes: bytes 0-3 read as one word are start * 256 + kind, then the length.
struct ParseToken {
    uint32_t word = 0;
    uint16_t length = 0;
    uint16_t spare = 0;

    static ParseToken make(uint8_t kind, uint64_t start, uint64_t length) noexcept {
        return ParseToken{uint32_t(start << 8) | kind, uint16_t(length), 0};
    }
    uint8_t kind() const noexcept { return uint8_t(word & 0xFF); }
    uint32_t start() const noexcept { return word >> 8; }
    uint32_t end() const noexcept { return start() + length; }
};
static_assert(sizeof(ParseToken) == 8, "a token record is 8 bytes");

} // namespace detail

// Derived is the parser class itself. It provides `States`, a std::tuple whose element K is the
// state type of kind K (element 0 is never made), and a static `destroy(State*)`.
template <class Derived, unsigned N> class CParser {
public:
    using Token = detail::ParseToken;
    struct State {
        uint8_t kind;
    };
    using Stack = CVector<State*>;

    static constexpr uint64_t maxSourceSize = cMaxSourceSize;
    static constexpr uint64_t maxTokenLength = cMaxTokenLength;
    static constexpr size_t maxActiveStates = cMaxActiveStates;
    static constexpr size_t maxSavedStacks = cMaxSavedStacks;

    CParser() = default;
    CParser(const CParser&) = delete;
    CParser& operator=(const CParser&) = delete;
    ~CParser() { releaseStates_(); }

    // ---- read access to the framework state ----
    const cstr& sourceName() const noexcept { return name_; }
    uint32_t position() const noexcept { return pos_; }
    uint64_t textSize() const noexcept { return size_; }
    uint64_t line() const noexcept { return line_; }
    const char* source() const noexcept { return text_; }
    const CVector<Token>& tokens() const noexcept { return tokens_; }

    // The byte at an offset; 0 past the end or without a text.
    unsigned char at(uint64_t offset) const noexcept {
        return text_ && offset < size_ ? static_cast<unsigned char>(text_[offset]) : 0;
    }
    unsigned char peek() const noexcept { return at(pos_); }
    bool atEnd() const noexcept { return pos_ >= size_; }

    // ---- errors ----
    [[noreturn]] void error(const cstr& message) const {
        cstr text;
        if (!name_.empty()) {
            text += name_;
            text += ':';
        }
        text += std::to_string(line_);
        text += ": ";
        text += message;
        throw CParseError(text, int32_t(uint32_t(line_)));
    }
    [[noreturn]] void error(const char* message) const { error(cstr(message)); }
    [[noreturn]] void tokenTooLong() const { error(tokenTooLongMessage()); }
    // The limit messages are appended piece by piece: GCC 12 takes "literal" + std::to_string(constant)
    // for a copy past the end of the string's inline buffer (-Warray-bounds).
    static cstr tokenTooLongMessage() {
        cstr text("token exceeds ");
        text += std::to_string(maxTokenLength);
        text += " bytes";
        return text;
    }
    static cstr sourceTooLargeMessage() {
        cstr text("source exceeds ");
        text += std::to_string(maxSourceSize);
        text += " bytes";
        return text;
    }

    // ---- single bytes ----
    void expect(char c) {
        if (pos_ < size_) {
            if (text_[pos_] == c) {
                ++pos_;
                return;
            }
        } else if (c == 0) {
            error("unexpected EOF");
        }
        error(cstr("expected: ") + c);
    }

    bool accept(char c) {
        if (pos_ >= size_) {
            if (c == 0) error("unexpected EOF");
            return false;
        }
        if (text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // Whether c (0: the end of the text) follows the blanks at the position; on a match the blanks
    // are consumed.
    bool nextIs(char c, bool newlines) {
        uint64_t p = pos_;
        while (p < size_ && (isBlank(at(p)) || (newlines && text_[p] == '\n')))
            ++p;
        const bool match = p >= size_ ? c == 0 : text_[p] == c;
        if (match) advanceTo(p, false);
        return match;
    }

    // ---- tokens ----
    void token(uint8_t kind, uint64_t n) {
        if (size_ - pos_ < n) error("unexpected EOF");
        addToken(kind, pos_, pos_ + n);
        pos_ += uint32_t(n);
    }

    void addToken(uint8_t kind, uint64_t from, uint64_t to) {
        if (to < from || to > size_) error("invalid token range");
        if (to - from > maxTokenLength) tokenTooLong();
        tokens_.push_back(Token::make(kind, from, to - from));
    }

    void extendToken(uint64_t n) {
        if (tokens_.empty()) error("invalid token continuation");
        Token& last = tokens_.back();
        if (n > maxTokenLength - last.length) tokenTooLong();
        if (size_ - pos_ < n) error("unexpected EOF");
        last.length = uint16_t(last.length + n);
        pos_ += uint32_t(n);
    }

    void tokenTo(uint8_t kind, uint64_t end) {
        if (end < pos_) error("invalid token range");
        token(kind, end - pos_);
    }

    // ---- moving ----
    // Forward only; counts the line feeds passed. With extend the bytes join the last token.
    void advanceTo(uint64_t offset, bool extend) {
        while (pos_ < offset) {
            const bool newline = at(pos_) == '\n';
            if (extend) {
                extendToken(1);
            } else {
                if (pos_ >= size_) error("unexpected EOF");
                ++pos_;
            }
            if (newline) ++line_;
        }
    }

    void step() {
        if (pos_ >= size_) error("unexpected EOF");
        ++pos_;
    }
    void advance(uint64_t n) {
        if (size_ - pos_ < n) error("unexpected EOF");
        pos_ += uint32_t(n);
    }
    void seek(uint64_t offset) {
        if (offset > size_) error("unexpected EOF");
        pos_ = uint32_t(offset);
    }

    // ---- copies of the text ----
    cstr text(uint64_t from, uint64_t to) const {
        if (to > size_) error("unexpected EOF");
        return from < to ? cstr(text_ + from, to - from) : cstr();
    }
    cstr textSince(uint64_t from) const { return text(from, pos_); }
    cstr ahead(uint64_t n) const {
        const uint64_t rest = pos_ < size_ ? size_ - pos_ : 0;
        return text(pos_, pos_ + (n < rest ? n : rest));
    }

    // ---- numbers ----
    // Exactly four hexadecimal digits, taken into the current token.
    uint16_t hexQuad() {
        if (size_ - pos_ < 4) error("invalid Unicode escape");
        uint16_t value = 0;
        for (uint64_t i = 0; i < 4; ++i) {
            const int digit = hexDigit(at(pos_ + i));
            if (digit < 0) error("invalid Unicode escape");
            value = uint16_t(value * 16 + digit);
        }
        extendToken(4);
        return value;
    }

    // An optional '+' and decimal digits as one token of the kind; the value of the text from `from`.
    uint64_t decimal(uint8_t kind, uint64_t from) {
        token(kind, 0);
        if (peek() == '+') extendToken(1);
        while (detail::asciiIsDigit(peek()))
            extendToken(1);
        return decimalValue(textSince(from));
    }

    uint64_t decimalValue(const cstr& digits) const {
        size_t i = !digits.empty() && digits[0] == '+' ? 1 : 0;
        if (i == digits.size()) error("invalid numeric literal");
        for (size_t k = i; k < digits.size(); ++k)
            if (!detail::asciiIsDigit(static_cast<unsigned char>(digits[k])))
                error("invalid numeric literal");
        uint64_t value = 0;
        for (; i < digits.size(); ++i) {
            const uint64_t d = uint64_t(digits[i] - '0');
            if (value > (UINT64_MAX - d) / 10) error("numeric literal out of range");
            value = value * 10 + d;
        }
        return value;
    }

    // ---- texts ----
    // The L - 1 bytes of `word` as one new token of the kind, when they follow.
    template <size_t L> bool accept(uint8_t kind, const char (&word)[L]) {
        if (!follows(word)) return false;
        token(kind, L - 1);
        return true;
    }
    // The same, the bytes joining the current token instead.
    template <size_t L> bool accept(const char (&word)[L]) {
        if (!follows(word)) return false;
        extendToken(L - 1);
        return true;
    }
    // `accept` for a word that must not run on into a name byte.
    template <size_t L> bool acceptKeyword(uint8_t kind, const char (&word)[L]) {
        const uint64_t after = uint64_t(pos_) + (L - 1);
        if (after < size_ && isNameByte(at(after))) return false;
        return accept(kind, word);
    }
    // Whether a byte may continue a word after a keyword: ASCII letters, digits and `_`, and the
    // bytes from 0x80 on that the C library's classification calls letters or digits.
    static bool wordContinues(unsigned char c) noexcept {
        return isNameByte(c) || (c >= 0x80 && std::isalnum(c));
    }
    // Passes blanks and newlines (counting lines, comments not skipped); then, when `word` stands
    // there as a whole word, records it as a token of the kind, moves past it and answers true. The
    // blanks and newlines stay passed either way.
    template <size_t L> bool nextKeyword(uint8_t kind, const char (&word)[L]) {
        while (pos_ < size_ && (isBlank(at(pos_)) || at(pos_) == '\n')) {
            if (at(pos_) == '\n') ++line_;
            ++pos_;
        }
        if (size_ - pos_ < L - 1 || std::memcmp(text_ + pos_, word, L - 1) != 0) return false;
        if (pos_ + (L - 1) < size_ && wordContinues(at(pos_ + (L - 1)))) return false;
        token(kind, L - 1);
        return true;
    }
    // `nextKeyword`, failing with "expected " and the keyword in upper case when it is not there.
    template <size_t L> void expectKeyword(uint8_t kind, const char (&word)[L]) {
        if (!nextKeyword(kind, word)) error("expected " + cToUpper(cstr(word)));
    }

    // ---- parse states ----
    template <uint8_t K> auto* push() {
        static_assert(K > 0 && K < N, "state kinds run from 1 to N - 1");
        using S = std::tuple_element_t<K, typename Derived::States>;
        if (stack_.size() >= maxActiveStates || savedStacks_.size() >= maxSavedStacks)
            error("parser nesting limit exceeded");
        S* state;
        Stack& pool = free_[K];
        if (!pool.empty()) {
            state = static_cast<S*>(pool.back());
            pool.pop_back();
            state->reset();
        } else {
            state = new S();
            state->kind = K;
        }
        StateGuard guard{state};
        stack_.push_back(state);
        guard.state = nullptr;
        return state;
    }

    // Moves the top state to its free list; the new top, or null.
    State* pop() {
        if (stack_.empty()) return nullptr;
        State* top = stack_.back();
        free_[top->kind].push_back(top);
        stack_.pop_back();
        return stack_.empty() ? nullptr : stack_.back();
    }

    void releaseStates_() noexcept {
        for (Stack& pool : free_) {
            for (State* s : pool)
                Derived::destroy(s);
            pool.clear();
        }
        for (Stack& saved : savedStacks_)
            for (State* s : saved)
                Derived::destroy(s);
        for (State* s : stack_)
            Derived::destroy(s);
        CVector<Stack>().swap(savedStacks_);
        stack_.clear();
    }

    // The driver: installs the text and runs the derived parser's top level for the mode.
    template <uint8_t Mode> cvar parseBuffer(const char* text, uint64_t size, const cstr& name) {
        releaseStates_();
        tokens_.clear();
        pos_ = 0;
        line_ = 1;
        name_ = name;
        text_ = text;
        size_ = size;
        if (size > maxSourceSize) error(sourceTooLargeMessage());
        if (size > 0 && std::memchr(text, 0, size)) error("embedded null character in source");
        ReleaseOnUnwind release{*this, std::uncaught_exceptions()};
        return static_cast<Derived*>(this)->template parseTop<Mode>();
    }

    // Frees one state of a kind in `States`; a state of any other kind is returned unchanged.
    template <class States> static State* destroyState(State* state) noexcept {
        return destroyKinds<States>(state, std::make_index_sequence<N>());
    }

    // Byte classes shared by the lexers: blanks are tab, carriage return and space.
    static constexpr bool isBlank(unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }
    static constexpr bool isNameStart(unsigned char c) noexcept {
        return detail::asciiIsAlpha(c) || c == '_';
    }
    static constexpr bool isNameByte(unsigned char c) noexcept { return detail::asciiIsAlnum(c) || c == '_'; }
    static constexpr int hexDigit(unsigned char c) noexcept {
        return detail::asciiIsDigit(c)  ? c - '0'
               : (c >= 'a' && c <= 'f') ? c - 'a' + 10
               : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                        : -1;
    }

protected:
    cstr name_;
    uint32_t pos_ = 0;
    uint64_t size_ = 0;
    uint64_t line_ = 1;
    const char* text_ = nullptr;
    Stack stack_;
    CVector<Stack> savedStacks_;
    CVector<Token> tokens_;
    std::array<Stack, N> free_;

private:
    template <size_t L> bool follows(const char (&word)[L]) const noexcept {
        return size_ - pos_ >= L - 1 && std::memcmp(text_ + pos_, word, L - 1) == 0;
    }

    template <class States, size_t... K>
    static State* destroyKinds(State* state, std::index_sequence<K...>) noexcept {
        const bool freed = ((K != 0 && state->kind == K &&
                             (delete static_cast<std::tuple_element_t<K, States>*>(state), true)) ||
                            ...);
        return freed ? nullptr : state;
    }

    // Frees a state that has not reached a stack yet.
    struct StateGuard {
        State* state;
        ~StateGuard() {
            if (state) Derived::destroy(state);
        }
    };
    // Releases every state when an exception leaves the driver.
    struct ReleaseOnUnwind {
        CParser& parser;
        int exceptions;
        ~ReleaseOnUnwind() {
            if (std::uncaught_exceptions() > exceptions) parser.releaseStates_();
        }
    };
};

namespace detail {
// The identifier at `start` in the parser's text, KVON style (a letter or '_', then letters, digits
// and '_'; never a byte of 0x80 or more): (end, start), end == start when none begins there.
template <class Parser> std::pair<uint64_t, uint64_t> scanIdentifier(const Parser& parser, uint64_t start) {
    uint64_t end = start;
    if (parser.source())
        while (end < parser.textSize() &&
               (Parser::isNameStart(parser.at(end)) || (end > start && detail::asciiIsDigit(parser.at(end)))))
            ++end;
    return {end, start};
}
} // namespace detail

} // namespace vx
