// Operator-function names and the lookaheads that settle what one byte cannot: whether '<' opens a
// template argument list, and whether '&' stands between two operands.
#include "kx/KXParser_.h"

#include <algorithm>
#include <string_view>

namespace vx {

namespace {

// Settles the name of an operator function and answers questions about the text ahead.
// finishOperator moves the parser past the operator and appends one spelling for each operator to
// the caller's string, so that a word such as `and` and its symbol give the same name.
// templateAhead, with its helpers for line breaks and for what follows the closing `>`, and
// cppPointerOperator are const: they work on byte offsets and leave the position where it was. Two
// of the tables depend on their order, which new entries have to keep.
struct AlternativeToken {
    std::string_view word;
    std::string_view text;
};
// Sorted by word.
constexpr AlternativeToken alternativeTokens[] = {
    {"and", "&&"},    {"and_eq", "&="}, {"bitand", "&"}, {"bitor", "|"}, {"compl", "~"},   {"not", "!"},
    {"not_eq", "!="}, {"or", "||"},     {"or_eq", "|="}, {"xor", "^"},   {"xor_eq", "^="},
};

// Every text stands before the shorter texts that it begins with.
constexpr std::string_view operatorTexts[] = {
    "<=>", "<<=", ">>=", "->*", "->", "++", "--", "<<", ">>", "<=", ">=", "==", "!=",
    "&&",  "||",  "+=",  "-=",  "*=", "/=", "%=", "^=", "&=", "|=", "+",  "-",  "*",
    "/",   "%",   "^",   "&",   "|",  "~",  "!",  "=",  "<",  ">",  ",",
};
static_assert(std::size(operatorTexts) == 37);

constexpr std::string_view templateTypeWords[] = {
    "bool", "char",  "char8_t", "char16_t", "char32_t", "const", "double",   "float",   "int",
    "long", "short", "signed",  "typename", "unsigned", "void",  "volatile", "wchar_t",
};

// A binary search, so an entry out of order could be missed. lower_bound only yields the first
// word not less than the one sought: `ando` lands on `bitand`, and an empty word lands on `and`.
// The equality test turns both into null.
const AlternativeToken* findAlternative(std::string_view word) {
    auto it = std::lower_bound(std::begin(alternativeTokens), std::end(alternativeTokens), word,
                               [](const AlternativeToken& a, std::string_view w) { return a.word < w; });
    return it != std::end(alternativeTokens) && it->word == word ? it : nullptr;
}

bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes that end the spelling of an operator read byte by byte.
bool endsSpelling(unsigned char c) {
    return isSpace(c) || c == '(' || c == ',' || c == '.' || c == ':' || c == ';' || c == '{';
}

} // namespace

// Tries the forms in turn: alternative token, allocation or await word, literal operator, `()` or
// `[]`, symbol, and last a run of raw bytes. For a conversion function such as `operator int` none
// of them fits, and both the position and `spelled` stay unchanged.
void KXParser_::finishOperator(cstr& spelled) {
    const uint64_t next = pastSpace(pos_);
    const cstr word = text(next, identifierEnd(next));
    // After the operator: a following '(' is reached over blanks that stay out of the token.
    auto tail = [this] {
        const uint64_t p = pastSpace(pos_);
        if (p < size_ && at(p) == '(') advanceTo(p, false);
    };

    if (const AlternativeToken* alt = findAlternative(word)) {
        extendOver(next);
        extendToken(word.size());
        spelled += alt->text;
        return tail();
    }
    if (word == "new" || word == "delete" || word == "co_await") {
        extendOver(next);
        spelled += ' ';
        spelled += word;
        extendToken(word.size());
        const uint64_t bracket = pastSpace(pos_);
        // Blanks may stand before and inside the brackets: `operator new [ ]` still adds " new[]"
        // to the spelling. A `[` after co_await is not taken.
        if (word != "co_await" && bracket < size_ && at(bracket) == '[') {
            extendOver(bracket);
            extendToken(1);
            extendOver(pastSpace(pos_));
            if (atEnd() || peek() != ']') error("expected closing allocation operator bracket");
            extendToken(1);
            spelled += "[]";
        }
        return tail();
    }
    // Before a word (the type of a conversion function) nothing is consumed.
    if (next < size_ && !nameStartAt(next)) extendOver(next);
    const unsigned char c = peek();
    if (!atEnd() && c == '"') {
        if (at(pos_ + 1) != '"' || pos_ + 1 >= size_) error("a literal operator requires an empty string");
        spelled += "\"\"";
        extendToken(2);
        // The suffix may stand apart from the quotes. The blanks go into the token but not into
        // `spelled`, so `"" _km` and `""_km` give the same name.
        extendOver(pastSpace(pos_));
        spelled += name<false>(false);
        return tail();
    }
    if (!atEnd() && (c == '(' || c == '[')) {
        const uint64_t closer = pastSpace(pos_ + 1);
        const char expected = c == '(' ? ')' : ']';
        if (closer < size_ && at(closer) == expected) {
            spelled += c == '(' ? "()" : "[]";
            advanceTo(closer + 1, true);
            return tail();
        }
    }
    const std::string_view rest(text_ + pos_, size_ - pos_);
    // The first match wins, which is why the order of the table matters: `<<=` is met before `<<`
    // and `<`, so all three bytes are taken.
    for (std::string_view op : operatorTexts)
        if (rest.substr(0, op.size()) == op) {
            spelled += op;
            extendToken(op.size());
            return tail();
        }
    const uint64_t start = pos_;
    // A comma ends this run, yet `operator,` works because the table above has already taken it.
    // When no byte is taken, the blanks before a `(` are not crossed either.
    while (!atEnd() && !endsSpelling(peek())) {
        spelled += char(peek());
        extendToken(1);
    }
    if (pos_ != start) tail();
}

// Looks for the `>` that matches the `<` at `offset`. With `relaxed`, line breaks are accepted
// anywhere and the text after the `>` is not judged. `closeEnd` may be null; it is set to one past
// the `>` as soon as that is found, so also when the strict test then answers false. The earlier
// false returns leave it untouched.
bool KXParser_::templateAhead(uint64_t offset, bool relaxed, uint64_t* closeEnd) const {
    if (offset + 1 >= size_ || at(offset) != '<') return false;
    if (at(offset + 1) == '<' || at(offset + 1) == '=') return false;
    const uint64_t wordStart = pastSpace(offset + 1);
    const cstr word = text(wordStart, identifierEnd(wordStart));
    const bool typed = std::find(std::begin(templateTypeWords), std::end(templateTypeWords),
                                 std::string_view(word)) != std::end(templateTypeWords);

    // A quote inside a number (1'000) is a digit separator, not the start of a literal.
    auto digitSeparator = [&](uint64_t i) {
        if (!isNameByte(at(i - 1)) || !isNameByte(at(i + 1)) || i + 1 >= size_) return false;
        // Walks back to the start of the run of name bytes and quotes. For `1'000` that is `1`, a
        // digit; for `u'x'` it is `u`, so there the quote opens a literal.
        uint64_t j = i;
        while (j > offset + 1 && (isNameByte(at(j - 1)) || at(j - 1) == '\''))
            --j;
        return detail::asciiIsDigit(at(j));
    };

    uint64_t depth = 1;
    CVector<char> closers;
    for (uint64_t i = offset + 1; i < size_; ++i) {
        const unsigned char c = at(i);
        if (c == '"' || (c == '\'' && !digitSeparator(i))) {
            uint64_t j = i + 1;
            while (j < size_ && at(j) != c)
                j += at(j) == '\\' ? 2 : 1;
            if (j >= size_) return false;
            i = j;
            continue;
        }
        if (c == '(' || c == '[') {
            closers.push_back(c == '(' ? ')' : ']');
            continue;
        }
        // Inside parentheses or brackets only the innermost closer counts, so the `>` in `<(a >
        // b), c>` does not close the list.
        if (!closers.empty()) {
            if (c == static_cast<unsigned char>(closers.back())) closers.pop_back();
            continue;
        }
        switch (c) {
        case '-':
            // Steps over the `>` of `->`, which would otherwise count as a closing bracket.
            if (at(i + 1) == '>') ++i;
            break;
        case '\n':
            if (!relaxed && !templateLineBreak_(offset, i)) return false;
            break;
        case ')':
        case ']':
        case ';':
        case '{':
        case '}': return false;
        case '/':
            if (at(i + 1) == '*' || at(i + 1) == '/') return false;
            break;
        case '<': ++depth; break;
        case '>':
            if (at(i + 1) == '=') return false;
            // Each `>` closes one level, so the `>>` of `<B<C>>` brings the depth from 2 to 0 in
            // two rounds.
            if (--depth > 0) break;
            if (closeEnd) *closeEnd = i + 1;
            return relaxed || templateCloseFits_(offset, i, typed);
        default: break;
        }
    }
    return false;
}

// A line break inside the list opened at `offset`: allowed after a `,` or the `<`, or before a `,`,
// `<` or `>`.
bool KXParser_::templateLineBreak_(uint64_t offset, uint64_t i) const {
    uint64_t b = i;
    while (b > offset && isSpace(at(b - 1)))
        --b;
    // In `<A,` followed by a break the comma lets the list go on; a break between two plain names,
    // with none of these marks beside it, makes the `<` a comparison.
    const unsigned char prev = b > offset ? at(b - 1) : '<';
    const uint64_t f = pastSpace(i + 1);
    return prev == ',' || prev == '<' || (f < size_ && (at(f) == ',' || at(f) == '<' || at(f) == '>'));
}

// Whether what follows the `>` at `i`, which closes the list opened at `offset`, makes the list
// template arguments; `typed` when a type word begins the list.
bool KXParser_::templateCloseFits_(uint64_t offset, uint64_t i, bool typed) const {
    const uint64_t f = pastSpace(i + 1);
    if (f >= size_) return true;
    const unsigned char after = at(f);
    const bool spacedClose = isSpace(at(i - 1));
    // Blanks tell the readings apart: `a<b> c` fits, `a < b > c` does not unless a type word opens
    // the list. Before a `(` it takes blanks on both inner sides to refuse, so `f< b>(c)` still
    // fits.
    if (nameStartAt(f) || detail::asciiIsDigit(after)) return typed || !spacedClose;
    if (after == '(') return typed || !(isSpace(at(offset + 1)) && spacedClose);
    return after == ')' || after == ',' || after == '.' || after == ':' || after == ';' || after == ']' ||
           after == '{';
}

// Expects the position on the `*` or `&`. True means an operator, binary or prefix, and false a
// modifier or no verdict: outside a marked range and for types the answer is false at once. `a *
// b` gives true; `T*)`, `T* const` and a `*` at the end of the text give false.
bool KXParser_::cppPointerOperator(bool isType) const {
    if (isType || !insideMarkedRange()) return false;
    uint64_t i = pastSpace(pos_ + 1);
    if (peek() == '&' && i < size_ && at(i) == '&') i = pastSpace(i + 1);
    const cstr word = text(i, identifierEnd(i));
    if (word == "const" || word == "volatile") return false;
    if (i >= size_) return false;
    const unsigned char c = at(i);
    return !(c == ')' || c == ',' || c == ';' || c == '=' || c == '>' || c == ']');
}

} // namespace vx
