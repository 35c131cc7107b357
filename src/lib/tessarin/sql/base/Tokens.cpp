// The SQL tokenizer, the token reader and token rendering.
#include "sql/base/Tokens.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "sql/base/NumberText.h"
#include "vx/CError.h"

namespace vx::rk {

namespace {

// Turns SQL text into tokens, walks over them for the statement parsers and writes them back as
// text. tokenize lowercases bare words and looks up their keyword in a sorted table, so the
// parsing methods can compare codes instead of spellings. It closes the list with an End token, on
// which current, peek and advance rely to stay in bounds. The accept methods consume a token only
// on a match, and the expect methods raise an SQL error where accept would return false. Quoting
// is undone while reading and restored by tokenText.
struct KeywordEntry {
    std::string_view text;
    Keyword code;
};

constexpr std::array kKeywords = {
#define VX_SQL_KEYWORD_ENTRY(code, text) KeywordEntry{text, Keyword::code},
    VX_SQL_KEYWORDS(VX_SQL_KEYWORD_ENTRY)
#undef VX_SQL_KEYWORD_ENTRY
};
// keywordOf finds words by binary search, so an entry out of order could be missed; this stops the
// build instead.
static_assert(std::is_sorted(kKeywords.begin(), kKeywords.end(),
                             [](const KeywordEntry& a, const KeywordEntry& b) { return a.text < b.text; }),
              "the keyword table is in spelling order");

} // namespace

Keyword keywordOf(std::string_view word) {
    const auto found =
        std::lower_bound(kKeywords.begin(), kKeywords.end(), word,
                         [](const KeywordEntry& entry, std::string_view text) { return entry.text < text; });
    return found != kKeywords.end() && found->text == word ? found->code : Keyword::None;
}

// Scans the whole table, since it is ordered by spelling and not by code; a code without an entry
// gives an empty text.
std::string_view keywordText(Keyword keyword) {
    for (const KeywordEntry& entry : kKeywords)
        if (entry.code == keyword) return entry.text;
    return {};
}

} // namespace vx::rk

namespace vx::rk::detail {

void sqlError(const cstr& message) {
    throw CError("SQL error: " + message);
}

cstr echoText(const cstr& text) {
    // Exactly 200 bytes pass uncut, while 201 become the first 200 and the dots, 203 in all.
    if (text.size() <= kEchoLimit) return text;
    std::string cut;
    cut.reserve(kEchoLimit + 3);
    cut.append(text.data(), kEchoLimit).append("...");
    return cstr(std::move(cut));
}

namespace {

bool isLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isWordByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '$' || c == '_';
}
bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Bare words after which an operand follows, so that a sign directly before a digit starts a number
// there (LIMIT -1, SELECT -5) while after an operand it is the arithmetic operator (n-1).
bool expectsOperand(const cstr& word) {
    // The words are compared with lowercased text. A word not listed counts as an operand, so a
    // sign after it becomes a Symbol of its own and the digits are read unsigned.
    static const char* const words[] = {
        "select", "where",  "and",  "or",     "not",     "limit",     "offset",   "then",     "when",
        "else",   "case",   "by",   "having", "on",      "between",   "like",     "ilike",    "to",
        "escape", "values", "set",  "return", "in",      "returning", "is",       "distinct", "all",
        "any",    "some",   "from", "for",    "placing", "leading",   "trailing", "both",     "default"};
    for (const char* w : words)
        if (word == w) return true;
    return false;
}

// True when the previous token ends an operand: a sign after it is an operator.
bool endsOperand(const std::vector<Token>& tokens) {
    // At the start of the text no operand stands before the sign, so it belongs to the number.
    if (tokens.empty()) return false;
    const Token& t = tokens.back();
    switch (t.kind) {
    case Token::Number:
    case Token::String: return true;
    // A quoted "limit" is an identifier and ends an operand, though the bare word does not.
    case Token::Word: return t.quoted || !expectsOperand(t.text);
    case Token::Symbol: return t.text == ")" || t.text == "]";
    default: return false;
    }
}

// Starts with i on the opening quote and leaves it just past the closing one. A doubled quote
// stands for one in the value: 'it''s' gives it's. If the text ends first, the caller's message is
// raised.
void readQuoted(const cstr& text, size_t& i, char quote, cstr& out, const char* unterminated) {
    ++i;
    for (;;) {
        if (i >= text.size()) sqlError(unterminated);
        const char c = text[i];
        if (c == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote) {
                out.push_back(quote);
                i += 2;
                continue;
            }
            ++i;
            return;
        }
        out.push_back(c);
        ++i;
    }
}

// Takes the longest run shaped like a number without checking that all of it converts: "1e" is
// taken whole and left to numberValue. tokenize calls it only where a digit comes first or follows
// a sign, a point or both.
void readNumber(const cstr& text, size_t& i, cstr& out) {
    const size_t start = i;
    if (text[i] == '+' || text[i] == '-') ++i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
    }
    out.assign(text, start, i - start);
}

void readSymbol(const cstr& text, size_t& i, cstr& out) {
    const char c = text[i++];
    out.assign(1, c);
    if (i >= text.size()) return;
    const char n = text[i];
    // The pairs are !=, :=, <=, >=, <>, => and ::. Anything else is one byte per token, so ||
    // comes out as two Symbol tokens.
    const bool pair = (n == '=' && c != '=' && (c == '!' || c == ':' || c == '<' || c == '>')) ||
                      (n == '>' && (c == '<' || c == '=')) || (c == ':' && n == ':');
    if (pair) {
        out.push_back(n);
        ++i;
    }
}

} // namespace

std::vector<Token> tokenize(const cstr& text, std::vector<TokenSpan>* spans) {
    std::vector<Token> tokens;
    // Most tokens take at least two bytes with their separator.
    tokens.reserve(text.size() / 2 + 1);
    if (spans) spans->reserve(text.size() / 2 + 1);
    size_t i = 0;
    const size_t n = text.size();
    for (;;) {
        // Blanks and line comments may alternate, so this repeats until neither is found. Two
        // minus signs open a comment wherever a token could start: "1--2" gives only the number 1.
        while (i < n) {
            if (isSpace(text[i])) {
                ++i;
            } else if (text[i] == '-' && i + 1 < n && text[i + 1] == '-') {
                while (i < n && text[i] != '\n')
                    ++i;
            } else {
                break;
            }
        }
        if (i >= n) {
            // The End token gets an empty span at the end of the text, so tokens and spans keep
            // matching indexes.
            tokens.push_back(Token{});
            if (spans) spans->push_back({n, n});
            return tokens;
        }
        const size_t start = i;
        const char c = text[i];
        Token t;
        if (isLetter(c) || c == '_') {
            t.kind = Token::Word;
            while (i < n && isWordByte(text[i])) {
                t.text.push_back(char(std::tolower(static_cast<unsigned char>(text[i]))));
                ++i;
            }
            // Only bare words get a code; a quoted "select" keeps Keyword::None and is not taken
            // for the keyword.
            t.keyword = keywordOf(std::string_view(t.text.data(), t.text.size()));
        } else if (c == '\'') {
            t.kind = Token::String;
            t.quoted = true;
            readQuoted(text, i, '\'', t.text, "unterminated string literal");
        } else if (c == '"') {
            t.kind = Token::Word;
            t.quoted = true;
            readQuoted(text, i, '"', t.text, "unterminated quoted identifier");
        } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(text[i + 1])) ||
                   ((c == '+' || c == '-') && !endsOperand(tokens) && i + 1 < n &&
                    (isDigit(text[i + 1]) || (text[i + 1] == '.' && i + 2 < n && isDigit(text[i + 2]))))) {
            // A sign joins the number only where no operand ends before it: "n-1" gives n, - and
            // 1, while "5 - -1" gives 5, - and -1.
            t.kind = Token::Number;
            readNumber(text, i, t.text);
        } else {
            t.kind = Token::Symbol;
            readSymbol(text, i, t.text);
        }
        tokens.push_back(std::move(t));
        if (spans) spans->push_back({start, i});
    }
}

bool isKeyword(const Token& token, Keyword keyword) {
    return token.keyword == keyword;
}

// The text is looked up as given, without the lowercasing that tokenize does.
Token wordToken(const cstr& text) {
    Token t;
    t.kind = Token::Word;
    t.text = text;
    t.keyword = keywordOf(std::string_view(text.data(), text.size()));
    return t;
}

bool isSymbol(const Token& token, const char* symbol) {
    return token.kind == Token::Symbol && token.text == symbol;
}

// Needs at least one token, since a position beyond the list falls back on the last one.
const Token& Parser::current() const {
    return position < tokens.size() ? tokens[position] : tokens.back();
}

const Token& Parser::peek(uint64_t ahead) const {
    const uint64_t at = position + ahead;
    return at < tokens.size() ? tokens[at] : tokens.back();
}

void Parser::advance() {
    // Staying on the End token lets callers advance freely without leaving the list.
    if (!atEnd()) ++position;
}

bool Parser::peekKeyword(Keyword keyword) const {
    return isKeyword(current(), keyword);
}

bool Parser::acceptKeyword(Keyword keyword) {
    if (!peekKeyword(keyword)) return false;
    advance();
    return true;
}

void Parser::expectKeyword(Keyword keyword) {
    if (!acceptKeyword(keyword)) sqlError(cstr("expected ") + cstr(std::string(keywordText(keyword))));
}

bool Parser::peekSymbol(const char* symbol) const {
    return isSymbol(current(), symbol);
}

bool Parser::acceptSymbol(const char* symbol) {
    if (!peekSymbol(symbol)) return false;
    advance();
    return true;
}

void Parser::expectSymbol(const char* symbol) {
    if (!acceptSymbol(symbol)) sqlError(cstr("expected '") + symbol + "'");
}

// Any Word will do, a bare keyword included, so a caller that must keep keywords out has to test
// for them first.
cstr Parser::identifier() {
    const Token& t = current();
    if (t.kind != Token::Word) sqlError("expected identifier");
    cstr text = t.text;
    advance();
    return text;
}

cvar Parser::literal() {
    // The value is read before advancing, so after an error the position still points at the
    // offending token.
    cvar value = literalValue(current());
    advance();
    return value;
}

namespace {

// A number token: a double when it has a point or an exponent (its longest prefix that reads as one, so
// "1e" is 1.0), else a 64-bit integer.
cvar numberValue(const cstr& text) {
    if (text.find_first_of(".eE") != cstr::npos) {
        const NumberPrefix<double> number = readDouble(text);
        if (number.outOfRange) sqlError("number is outside the range of a double: " + echoText(text));
        return cvar(number.value);
    }
    // The sign is inside the token, so -9223372036854775808 is read in one piece; its digits alone
    // would be out of range.
    const NumberPrefix<int64_t> number = readInteger(text);
    if (number.outOfRange) sqlError("number is outside the range of a 64-bit integer: " + echoText(text));
    return cvar(number.value);
}

} // namespace

cvar literalValue(const Token& t) {
    cvar value;
    switch (t.kind) {
    case Token::Word:
        // A double-quoted word is an identifier, even when it spells null or true.
        if (t.quoted) sqlError("expected literal value");
        // DEFAULT gives null too, so a caller that must tell the two apart has to look at the
        // token, not the value.
        if (t.text == "null" || t.text == "default") {
            value = cvar();
        } else if (t.text == "true") {
            value = true;
        } else if (t.text == "false") {
            value = false;
        } else {
            sqlError("expected literal value");
        }
        break;
    case Token::Number: value = numberValue(t.text); break;
    case Token::String: value = t.text; break;
    default: sqlError("expected literal value");
    }
    return value;
}

void Parser::expectEnd() {
    // At most one closing semicolon is taken; a second one is an error.
    acceptSymbol(";");
    if (!atEnd()) sqlError("expected end of statement");
}

// Moves to the comma or closing parenthesis that ends the clause and leaves it unconsumed. Those
// inside nested parentheses are passed over: from "f(a, b), c" it stops at the comma before c.
void Parser::skipClause() {
    int64_t depth = 0;
    for (;;) {
        const Token& t = current();
        if (t.kind == Token::End) return;
        if (depth == 0 && (isSymbol(t, ",") || isSymbol(t, ")"))) return;
        if (isSymbol(t, "("))
            ++depth;
        else if (isSymbol(t, ")"))
            --depth;
        advance();
    }
}

// The reverse of readQuoted: each single quote inside is doubled, so it's becomes 'it''s' and
// reads back as the same value.
cstr quoteLiteral(const cstr& text) {
    cstr out("'");
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// A bare word comes back in the lowercase that tokenize gave it. A quoted one needs its quotes
// again, or a second reading would fold its case and might take it for a keyword.
cstr tokenText(const Token& token) {
    switch (token.kind) {
    case Token::Word: {
        if (!token.quoted) return token.text;
        cstr out("\"");
        for (char c : token.text) {
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
        return out;
    }
    case Token::String: return quoteLiteral(token.text);
    default: return token.text;
    }
}

// One space goes between tokens, so "n-1" becomes "n - 1". It also keeps a - followed by -1 from
// running together into a comment mark.
cstr joinTokens(const Parser& parser, uint64_t first, uint64_t last, cstr (*text)(const Token& token)) {
    cstr out;
    for (uint64_t i = first; i < last && i < parser.tokens.size() && parser.tokens[i].kind != Token::End;
         ++i) {
        if (!out.empty()) out.push_back(' ');
        out += text(parser.tokens[i]);
    }
    return out;
}

} // namespace vx::rk::detail
