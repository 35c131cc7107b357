// SQL tokens, the reading state that every statement and clause parser shares, and token rendering.
#pragma once

#include <cstdint>
#include <vector>

#include "sql/base/Keywords.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk::detail {

// Throws the engine's own failure: a CError "SQL error: " followed by the message.
[[noreturn]] void sqlError(const cstr& message);

// At most this many bytes of a value's text go into an error message.
inline constexpr size_t kEchoLimit = 200;
// The text cut to kEchoLimit bytes, "..." after it when cut.
cstr echoText(const cstr& text);

struct Token {
    static constexpr uint32_t End = 0;
    static constexpr uint32_t Word = 1;
    static constexpr uint32_t String = 2;
    static constexpr uint32_t Number = 3;
    static constexpr uint32_t Symbol = 4;

    uint32_t kind = End;
    cstr text;
    // A double-quoted identifier or a string literal.
    bool quoted = false;
    // The literal token of bound parameter `parameter` (0-based), or -1.
    int32_t parameter = -1;
    // The keyword a bare word spells; None for every other token.
    Keyword keyword = Keyword::None;
};

// Where each token of a text began and ended (byte offsets), for the parameter binder.
struct TokenSpan {
    size_t begin = 0;
    size_t end = 0;
};

// The tokens of one text, ending with the end token. With `spans`, the offsets of every token.
std::vector<Token> tokenize(const cstr& text, std::vector<TokenSpan>* spans = nullptr);

struct Parser {
    std::vector<Token> tokens;
    uint64_t position = 0;
    cvar* schema = nullptr;
    // Levels of expression nesting being read now.
    uint32_t depth = 0;

    Parser() = default;
    Parser(std::vector<Token> t, cvar* s) : tokens(std::move(t)), schema(s) {}

    const Token& current() const;
    // The token `ahead` places after the current one (the end token past the end).
    const Token& peek(uint64_t ahead = 1) const;
    bool atEnd() const { return current().kind == Token::End; }
    void advance();

    bool peekKeyword(Keyword keyword) const;
    bool acceptKeyword(Keyword keyword);
    void expectKeyword(Keyword keyword);
    bool peekSymbol(const char* symbol) const;
    bool acceptSymbol(const char* symbol);
    void expectSymbol(const char* symbol);
    cstr identifier();
    cvar literal();
    void expectEnd();
    void skipClause();
};

// The value of a literal token: null, true and false, a number or a string.
cvar literalValue(const Token& token);

// A bare (unquoted) word that spells the keyword.
bool isKeyword(const Token& token, Keyword keyword);
// A bare word token of the text, its keyword code given.
Token wordToken(const cstr& text);
bool isSymbol(const Token& token, const char* symbol);

cstr tokenText(const Token& token);
cstr quoteLiteral(const cstr& text);
// The tokens from `first` up to, not including, `last` (or the end token) as SQL text, each token
// written by `text`.
cstr joinTokens(const Parser& parser, uint64_t first, uint64_t last,
                cstr (*text)(const Token& token) = tokenText);

} // namespace vx::rk::detail
