// Operator spellings: how the bytes of an operator become a descriptor, decided in part by whether
// the operator touches its neighbours.
#include "kx/KXParser_.h"

namespace vx {

namespace {

// Turns the operator at the current position into an item of the expression being parsed. The
// handlers, split by leading byte, read the bytes on either side, ask whether an operand or an
// operator is expected, and look at the mode: KVON, marked range, type mode, declaration head.
// From that they push a descriptor with its arity and byte length, change the modifiers of the
// type before it, open or close a nested state, or end the element or expression through
// endElement_ and finish_. Within a handler the tests depend on their order, since later ones
// assume that earlier ones failed.
constexpr uint8_t Binary = OperatorDescriptor::Binary;
constexpr uint8_t Prefix = OperatorDescriptor::Prefix;
constexpr uint8_t Postfix = OperatorDescriptor::Postfix;

// An operand precedes: items that end with an operand.
bool operandBefore(const KXParser_::Expr* state) noexcept {
    return !state->items.empty() && KXParser_::operatorExpected(state);
}

// A pointer or reference modifier that nothing can follow as an operand: the first byte after
// `offset` past tabs, CRs, spaces and block comments on the line closes a parameter, argument or
// template argument (`const A *)`, `const A * /*unused*/,`), or starts a GNU restrict qualifier,
// which qualifies only a declarator's pointer or reference (`char * __restrict s`).
bool modifierEndsAt(const KXParser_& p, uint64_t offset) noexcept {
    for (;;) {
        // A newline is not skipped, so a closer on the next line does not count.
        while (p.at(offset) == ' ' || p.at(offset) == '\t' || p.at(offset) == '\r')
            ++offset;
        if (p.at(offset) != '/' || p.at(offset + 1) != '*') break;
        uint64_t close = offset + 2;
        while (close < p.textSize() && p.at(close) != '\n' && !(p.at(close) == '*' && p.at(close + 1) == '/'))
            ++close;
        // The comment ran into a line end or was never closed, so what follows it on this line
        // cannot be judged.
        if (p.at(close) != '*') return false;
        offset = close + 2;
    }
    const unsigned char c = p.at(offset);
    if (c == '_') {
        const uint64_t end = p.identifierEnd(offset);
        const std::string_view word(p.source() + offset, end - offset);
        return word == "__restrict" || word == "__restrict__";
    }
    return c == ')' || c == ',' || c == '>';
}

// Ties a word to the code and arity that it is pushed with. The code is the one its symbol gets,
// so `a and b` and `a && b` yield the same operator.
struct OperatorWord {
    const char* word;
    OperatorCode::Code code;
    uint8_t arity;
};

constexpr OperatorWord operatorWords[] = {
    {"and", OperatorCode::And, Binary},
    {"and_eq", OperatorCode::BitAndBy, Binary},
    {"bitand", OperatorCode::BitAnd, Binary},
    {"bitor", OperatorCode::BitOr, Binary},
    {"compl", OperatorCode::BitComplement, Prefix},
    {"not", OperatorCode::Not, Prefix},
    {"not_eq", OperatorCode::NE, Binary},
    {"or", OperatorCode::Or, Binary},
    {"or_eq", OperatorCode::BitOrBy, Binary},
    {"xor", OperatorCode::BitXOr, Binary},
    {"xor_eq", OperatorCode::BitXOrBy, Binary},
};

// The byte directly after `as` that selects a cast other than the static one: `x as? T` is a
// dynamic cast, `x as! T` a reinterpreting one.
struct CastWord {
    char suffix;
    OperatorCode::Code code;
};

constexpr CastWord castWords[] = {
    {'?', OperatorCode::DynamicCast}, {'!', OperatorCode::ReinterpretCast}, {'#', OperatorCode::ConstCast}};

// The operators an angle bracket starts, longest first: doubled with "=", doubled, with "=", alone.
struct AngleCodes {
    unsigned char bracket;
    OperatorCode::Code doubledEquals, doubled, equals, alone;
};

constexpr AngleCodes lessCodes{'<', OperatorCode::ShiftLBy, OperatorCode::ShiftL, OperatorCode::LE,
                               OperatorCode::LT};
constexpr AngleCodes greaterCodes{'>', OperatorCode::ShiftRBy, OperatorCode::ShiftR, OperatorCode::GE,
                                  OperatorCode::GT};

// Tests the longest spelling first. For `>>=` the second byte repeats the bracket and the third is
// `=`, so three bytes go into one ShiftRBy; testing the doubled form first would take `>>` and
// leave the `=` behind. `<=>` has no entry here and has to be caught before the call.
void pushAngleOperator(KXParser_& p, uint64_t pos, const AngleCodes& codes) {
    const unsigned char next = p.at(pos + 1);
    if (next == codes.bracket && p.at(pos + 2) == '=')
        p.pushOperator(codes.doubledEquals, Binary, 3);
    else if (next == codes.bracket)
        p.pushOperator(codes.doubled, Binary, 2);
    else if (next == '=')
        p.pushOperator(codes.equals, Binary, 2);
    else
        p.pushOperator(codes.alone, Binary, 1);
}

// `&` or `&&` at the position followed, across blanks, by the `[` of binding names (not `[[`).
bool bindingReference(const KXParser_& p, uint64_t pos) {
    // Steps over both bytes of `&&`, so `auto&& [a, b]` is recognized like `auto& [a, b]`.
    pos += p.at(pos + 1) == '&' ? 2 : 1;
    while (KXParser_::isBlank(p.at(pos)))
        ++pos;
    return p.at(pos) == '[' && p.at(pos + 1) != '[';
}

} // namespace

void KXParser_::typeModifier_(Expr* state, char c, bool marked) {
    // KVON values have no types, so nothing can carry a modifier.
    if (kvonMode) error("parse error");
    // A modifier written against the last token lengthens it, so `T*` is a single token; one set
    // apart gets a token of its own. Either way one byte is consumed, which is why callers call
    // this twice for `&&`.
    if (!tokens_.empty() && tokens_.back().end() == pos_)
        extendToken(1);
    else
        token(typeWordToken, 1);
    addTypeModifier(state, c);
    if (marked) setModifierField(state, ModQualifier, 1);
}

// Returns true only when the word was in the table and has been pushed; on false nothing is
// consumed and the word can still be read as a name.
bool KXParser_::operatorWord_(const cstr& word, uint64_t start) {
    (void)start;
    for (const OperatorWord& w : operatorWords) {
        if (word != w.word) continue;
        pushOperator(w.code, w.arity, word.size());
        return true;
    }
    return false;
}

// Reads `as` at `start`. It must be followed by a blank or line break, for a static cast, or by
// one of the suffixes; in a name such as `assign` the third byte is neither, and false is returned
// with nothing consumed.
bool KXParser_::castWord_(ExprCall& call, uint64_t start) {
    if (at(start) != 'a' || at(start + 1) != 's') return false;
    const unsigned char next = at(start + 2);
    OperatorCode::Code code = OperatorCode::Operand;
    uint64_t length = 3;
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n') {
        code = OperatorCode::StaticCast;
        length = 2;
    } else {
        for (const CastWord& w : castWords)
            if (next == static_cast<unsigned char>(w.suffix)) code = w.code;
    }
    // Operand stands for "no cast found" here, so this test relies on its being the zero code.
    if (!code) return false;
    token(keywordToken, length);
    // The cast is pushed as a binary operator and the type then becomes its right operand: in `x
    // as T` the value `x` already stands on the left.
    pushItem(OperatorDescriptor{cvar::None, Binary, code, 0}.value());
    // The target type of a cast word is host code in both instances.
    pushItem(nestedExpr_(call, true, true));
    return true;
}

// `a++` is postfix because nothing separates it from its operand. In `a ++b` the blank makes the
// `++` start a new element at top level, while in a marked range outside KVON the blank is ignored
// and the operator stays postfix. A single `+` is always binary in KVON.
bool KXParser_::plus_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    if (next == '=') {
        pushOperator(OperatorCode::AddBy, Binary, 2);
    } else if (next == '+') {
        if (operandBefore(state) && (!isSpace(prev()) || (!kvonMode && insideMarkedRange())))
            pushOperator(OperatorCode::PostInc, Postfix, 2);
        else if (topLevel() && operatorExpected(state))
            return endElement_(call);
        else
            pushOperator(OperatorCode::Inc, Prefix, 2);
    } else if (operatorExpected(state) || kvonMode) {
        pushOperator(OperatorCode::Add, Binary, 1);
    } else {
        pushOperator(OperatorCode::Pos, Prefix, 1);
    }
    return false;
}

bool KXParser_::minus_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    // Before a digit the sign becomes part of the literal: the position moves past the `-`, but
    // number() is given the start, so `-5` is one item. Outside KVON `-.5` is read the same way.
    // Before anything else the `-` is a prefix operator.
    const auto negative = [&] {
        const uint64_t start = pos_;
        if (detail::asciiIsDigit(next) || (!kvonMode && next == '.')) {
            step();
            pushItem(number(start));
        } else {
            pushOperator(OperatorCode::Neg, Prefix, 1);
        }
        return false;
    };
    // KVON is settled before the two-byte forms are looked at, so `-=`, `->` and `--` are not
    // single operators there.
    if (kvonMode) {
        if (operandExpected(state)) return negative();
        const State* below = belowTop();
        // In a list, call or set "a -b" is two elements.
        if (below && (below->kind == 2 || below->kind == 5 || below->kind == 7) && isSpace(prev()) &&
            (!isSpace(next) || pos_ + 1 >= size_))
            return endElement_(call);
        pushOperator(OperatorCode::Sub, Binary, 1);
        return false;
    }
    if (next == '=') {
        pushOperator(OperatorCode::SubBy, Binary, 2);
        return false;
    }
    if (next == '>') {
        // The token is built by hand instead of through pushOperator because its length is known
        // only after the next byte: `->` may grow to `->*` or to an arrow followed by a backquote.
        // A `template` after it, as in `p->template f<T>()`, is taken as a keyword.
        token(operatorToken, 2);
        OperatorCode::Code code = OperatorCode::Arrow;
        if (peek() == '*') {
            extendToken(1);
            code = OperatorCode::ArrowStar;
        } else if (peek() == '`') {
            extendToken(1);
            code = OperatorCode::ArrowProperty;
        }
        pushItem(OperatorDescriptor{cvar::None, Binary, code, 0}.value());
        acceptKeyword(keywordToken, "template");
        return false;
    }
    const bool marked = insideMarkedRange();
    if (next == '-') {
        if (operandBefore(state) && (!isSpace(prev()) || marked))
            pushOperator(OperatorCode::PostDec, Postfix, 2);
        else if (topLevel() && operatorExpected(state))
            return endElement_(call);
        else
            pushOperator(OperatorCode::Dec, Prefix, 2);
        return false;
    }
    // A blank after the `-` makes it a subtraction once the expression has items, as in `a - b`.
    // With no items yet it is a prefix.
    if (next == ' ' || next == '\t' || next == '\r') {
        if (!state->items.empty()) {
            pushOperator(OperatorCode::Sub, Binary, 1);
            return false;
        }
        return negative();
    }
    if (marked && !state->items.empty()) {
        pushOperator(OperatorCode::Sub, Binary, 1);
        return false;
    }
    // Outside a marked range a `-` written against what follows begins a new element after an
    // operand. Unlike comma_, this does not step over the byte, which belongs to the new element.
    if (!marked && operatorExpected(state)) {
        closeElement_();
        return false;
    }
    return negative();
}

// Whether the operand before the position is a `decltype(...)` written against it: a type, which
// `*` and `&` then modify (`decltype(x)* p`, `decltype(f())&& r`).
bool KXParser_::declTypeBefore(const Expr* state) const {
    // The `)` has to touch the position, so a blank after `decltype(x)` makes this false.
    return pos_ != 0 && prev() == ')' && state && !state->items.empty() &&
           state->items.back().isFunc("DeclType", 1);
}

// Whether the operand before the position is a call or a parenthesized value, which neither names a
// template nor declares anything: `(a)&&b` and `f()&&b` are conjunctions, `f(1) < g(0)` a comparison.
bool KXParser_::callOrParenBefore(const Expr* state) const {
    if (!state || state->items.empty()) return false;
    const cvar& before = state->items.back();
    return before.isFunc("Call") || before.isFunc("ExprCall") || before.isFunc("TemplatedCall") ||
           before.isFunc("Paren");
}

bool KXParser_::star_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    const bool last = pos_ + 1 >= size_;
    if (kvonMode) {
        pushOperator(OperatorCode::Mul, Binary, 1);
        return false;
    }
    // In a marked range a `*` after an operand is a modifier in type mode, or when
    // cppPointerOperator finds no operand behind it. So in an expression `a * b` passes on to the
    // multiplication below, while the `*` of `T*)` is added to `T`.
    if (insideMarkedRange() && operandBefore(state) && next != '=' &&
        !(!call.typeMode && cppPointerOperator(false))) {
        typeModifier_(state, '*', false);
        return false;
    }
    if (cppPointerOperator(call.typeMode)) {
        if (operandExpected(state))
            pushOperator(OperatorCode::Star, Prefix, 1);
        else
            pushOperator(OperatorCode::Mul, Binary, 1);
        return false;
    }
    if (pos_ == 0) {
        if (next == '=') {
            pushOperator(OperatorCode::MulBy, Binary, 2);
            return false;
        }
        if (last || isSpace(next)) {
            pushOperator(OperatorCode::Mul, Binary, 1);
            return false;
        }
    } else {
        // Tested before `*=`, so a `*` that belongs to the type on its left is taken alone, even
        // when a `=` follows it.
        if ((attachedAfterStar(prev()) || modifierEndsAt(*this, pos_ + 1) || declTypeBefore(state)) &&
            operandBefore(state)) {
            typeModifier_(state, '*', false);
            return false;
        }
        if (next == '=') {
            pushOperator(OperatorCode::MulBy, Binary, 2);
            return false;
        }
        if (last || isSpace(next)) {
            pushOperator(OperatorCode::Mul, Binary, 1);
            return false;
        }
    }
    // No blank follows the `*` here. After an operand, as in `a *b`, it opens the next element;
    // otherwise it dereferences.
    if (operatorExpected(state)) return endElement_(call);
    pushOperator(OperatorCode::Star, Prefix, 1);
    return false;
}

// The comment openers and `/=` are kept out of the first test, so they are recognized in KVON and
// marked ranges too. Elsewhere the left side decides: `a / b` divides, while a `/` against the
// preceding text goes to slashCall_.
bool KXParser_::slash_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    const bool special = next == '*' || next == '/' || next == '=';
    if (!special && (kvonMode || insideMarkedRange())) {
        pushOperator(OperatorCode::Div, Binary, 1);
        return false;
    }
    if (next == '=') {
        pushOperator(OperatorCode::DivBy, Binary, 2);
        return false;
    }
    if (next == '/') {
        token(commentToken, 2);
        // The newline stays unread, and the flag tells the rest of the parse that a line comment
        // was met.
        while (!atEnd() && peek() != '\n')
            extendToken(1);
        call.lineComment = true;
        return false;
    }
    if (next == '*') {
        skip();
        return false;
    }
    if (pos_ != 0 && !isSpace(prev())) {
        slashCall_(call, state);
        return false;
    }
    pushOperator(OperatorCode::Div, Binary, 1);
    return false;
}

bool KXParser_::percent_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    if (kvonMode || (next != '=' && insideMarkedRange())) {
        pushOperator(OperatorCode::Mod, Binary, 1);
        return false;
    }
    // An attached `%` is recorded as a `*` with the qualifier field set, the counterpart of the
    // marked `&` in hash_. It comes before the `%=` test, so an attached `%` wins over the
    // assignment.
    if (pos_ != 0 && attachedAfter(prev()) && operandBefore(state)) {
        typeModifier_(state, '*', true);
        return false;
    }
    if (next == '=') {
        pushOperator(OperatorCode::ModBy, Binary, 2);
        return false;
    }
    if (pos_ + 1 < size_ && isSpace(next)) {
        pushOperator(OperatorCode::Mod, Binary, 1);
        return false;
    }
    return finish_(call);
}

bool KXParser_::ampersand_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    const bool last = pos_ + 1 >= size_;
    // The same rule as in star_: in a marked range the `&` modifies the operand before it unless
    // it stands between two operands of an expression.
    if (!kvonMode && insideMarkedRange() && operandBefore(state) && next != '=' &&
        !(!call.typeMode && cppPointerOperator(false))) {
        typeModifier_(state, '&', false);
        return false;
    }
    // A reference written right after a pointer modifier and detached from what follows (`T*& r`,
    // `T*&&)`) joins that type's modifiers: an operand before it means the "*" was a modifier, not an
    // operator. Attached to a name (`T*&r`) it stays the declarator's.
    const unsigned char after = at(pos_ + (next == '&' ? 2 : 1));
    if (!kvonMode && pos_ != 0 && prev() == '*' && next != '=' && operandBefore(state) &&
        (isSpace(after) || after == ')' || after == ',' || after == '>' || after == 0)) {
        typeModifier_(state, '&', false);
        // typeModifier_ takes a single byte, so `&&` needs the second call.
        if (next == '&') typeModifier_(state, '&', false);
        return false;
    }
    if (!cppPointerOperator(call.typeMode) || next == '=') {
        // A requires clause declares nothing: `&&` there joins constraints, also against its left
        // operand, except directly inside template arguments (`same_as<T&&, U>`).
        const State* below = belowTop();
        if (call.constraint && next == '&' && operandBefore(state) && !(below && below->kind == 8)) {
            pushOperator(OperatorCode::And, Binary, 2);
            return false;
        }
        if (pos_ != 0 && attachedAfter(prev()) && operandBefore(state)) {
            typeModifier_(state, '&', false);
            return false;
        }
        if (next != '=' && declTypeBefore(state)) {
            typeModifier_(state, '&', false);
            if (next == '&') typeModifier_(state, '&', false);
            return false;
        }
        // A declaration's type is never an operand of "&" or "&&". A reference apart from the type
        // belongs to the declarator, except before the names of a structured binding, where it is
        // the placeholder's.
        if (call.typeMode && call.declarationHead && topLevel() && next != '=' && operandBefore(state)) {
            if (!bindingReference(*this, pos_)) return finish_(call);
            typeModifier_(state, '&', false);
            if (next == '&') typeModifier_(state, '&', false);
            return false;
        }
        if (next != '=' && operandBefore(state) && modifierEndsAt(*this, pos_ + (next == '&' ? 2 : 1))) {
            typeModifier_(state, '&', false);
            if (next == '&') typeModifier_(state, '&', false);
            return false;
        }
        return ampersandOperator_(call, state, next, last);
    }
    // Reached when cppPointerOperator has confirmed an operator, so blanks no longer matter. What
    // is expected next separates address-of from bitwise and.
    if (next == '&')
        pushOperator(OperatorCode::And, Binary, 2);
    else if (operandExpected(state))
        pushOperator(OperatorCode::Amp, Prefix, 1);
    else
        pushOperator(OperatorCode::BitAnd, Binary, 1);
    return false;
}

// Outside C++ declarators: `&`, `&&`, `&=` as operators, the address-of and move prefixes.
bool KXParser_::ampersandOperator_(ExprCall& call, Expr* state, unsigned char next, bool last) {
    if (last) {
        pushOperator(OperatorCode::BitAnd, Binary, 1);
    } else if (next == '&') {
        // A blank after `&&` or the end of the text gives a conjunction, as in `a && b`. Written
        // against the next operand, `&&` is a move prefix where no operand precedes it.
        if (pos_ + 2 < size_ && !isSpace(at(pos_ + 2))) {
            // As for `&`: after an operand the prefix starts the next element (`T &&r = f()`),
            // except after a call or a parenthesized value.
            if (callOrParenBefore(state))
                pushOperator(OperatorCode::And, Binary, 2);
            else if (operatorExpected(state))
                return endElement_(call);
            else
                pushOperator(OperatorCode::Move, Prefix, 2);
        } else
            pushOperator(OperatorCode::And, Binary, 2);
    } else if (next == '=') {
        pushOperator(OperatorCode::BitAndBy, Binary, 2);
    } else if (!isSpace(next)) {
        // The finish keeps the modifier record (`const`, `volatile`, `unsigned`) of a type.
        if (operatorExpected(state)) return endElement_(call);
        pushOperator(OperatorCode::Amp, Prefix, 1);
    } else {
        pushOperator(OperatorCode::BitAnd, Binary, 1);
    }
    return false;
}

// `a!run` with no blank on either side is an Execute operator, `!a` a negation where an operand is
// expected. In `a !b` the operator is expected instead, so the `!` begins the next element.
bool KXParser_::bang_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    if (next == '=') {
        pushOperator(OperatorCode::NE, Binary, 2);
    } else if (pos_ != 0 && attachedAfter(prev()) && operandBefore(state) && isNameStart(next)) {
        pushOperator(OperatorCode::Execute, Binary, 1);
    } else if (operandExpected(state)) {
        pushOperator(OperatorCode::Not, Prefix, 1);
    } else {
        return endElement_(call);
    }
    return false;
}

bool KXParser_::equal_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    // In a declaration head or a constraint a plain `=` after an operand is not part of the
    // expression: for `int x = 5` parsing stops before the `=`. `==` and `=>` are still operators
    // there.
    if ((call.declarationHead || call.constraint) && topLevel() && next != '=' && next != '>' &&
        operatorExpected(state))
        return finish_(call);
    if (next == '>')
        pushOperator(OperatorCode::Yields, Binary, 2);
    else if (next == '=')
        pushOperator(OperatorCode::EQ, Binary, 2);
    else
        pushOperator(OperatorCode::Set, Binary, 1);
    return false;
}

bool KXParser_::less_(ExprCall& call, Expr* state) {
    if (!kvonMode) {
        // Caught before pushAngleOperator, which would read `<=` and leave the `>` over.
        if (at(pos_ + 1) == '=' && at(pos_ + 2) == '>') {
            pushOperator(OperatorCode::Compare, Binary, 3);
            return false;
        }
        // No template name ends in a call or a parenthesized value: `<` after one compares.
        if (pos_ != 0 && !callOrParenBefore(state)) {
            const bool marked = insideMarkedRange();
            const State* below = belowTop();
            // Outside a marked range a `<` that touches the name opens template arguments without
            // any lookahead. After a blank, or in a marked range, templateAhead decides, and it is
            // relaxed where only types are parsed or directly inside another argument list.
            if ((!isSpace(prev()) && !marked) ||
                templateAhead(pos_, call.typeMode || (below && below->kind == 8), nullptr)) {
                openTemplateArgs_();
                return false;
            }
        }
    }
    pushAngleOperator(*this, pos_, lessCodes);
    return false;
}

bool KXParser_::greater_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    // At top level no list of this expression is open, so such a `>` belongs to whoever started
    // the parse. A blank before it, as in `a > b`, leaves it a comparison outside type mode.
    if (!kvonMode && topLevel() && pos_ != 0 &&
        ((!isSpace(prev()) && !insideMarkedRange()) || (call.typeMode && next != '=')))
        return finish_(call);
    const State* below = belowTop();
    // Closes the list before shifts are considered, so the `>>` of `A<B<C>>` is not taken as one
    // operator. `>=` stays a comparison.
    if (below && below->kind == 8 && next != '=') {
        closeTemplateArgs_(state);
        return false;
    }
    pushAngleOperator(*this, pos_, greaterCodes);
    return false;
}

// Outside KVON and marked ranges spacing picks the meaning: `a^b` is a power, `a ^ b` an exclusive
// or. In a marked range it is the exclusive or however it is spaced.
bool KXParser_::caret_(ExprCall& call, Expr* state) {
    (void)call;
    (void)state;
    const unsigned char next = at(pos_ + 1);
    if (next == '=')
        pushOperator(OperatorCode::BitXOrBy, Binary, 2);
    else if (kvonMode)
        pushOperator(OperatorCode::Pow, Binary, 1);
    else if ((pos_ == 0 || !isSpace(prev())) && pos_ + 1 < size_ && !isSpace(next) && !insideMarkedRange())
        pushOperator(OperatorCode::Pow, Binary, 1);
    else
        pushOperator(OperatorCode::BitXOr, Binary, 1);
    return false;
}

bool KXParser_::bar_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    if (next == '|') {
        pushOperator(OperatorCode::Or, Binary, 2);
        return false;
    }
    if (kvonMode) error("expected '||' in KVON expression");
    const bool marked = insideMarkedRange();
    if (next == '{' && !marked) return pipe_(call, state, 0);
    // Comes before the spacing test below, which would otherwise take the `|` of `a|=b` for a
    // pipe.
    if (next == '=') {
        pushOperator(OperatorCode::BitOrBy, Binary, 2);
        return false;
    }
    const bool prevBlank = pos_ != 0 && isSpace(prev());
    if (next == '\n' && !prevBlank && !marked) return pipe_(call, state, 2);
    if (!prevBlank && pos_ + 1 < size_ && !isSpace(next)) {
        if (marked) {
            pushOperator(OperatorCode::BitOr, Binary, 1);
            return false;
        }
        // After a field operator an attached `|` separates alternatives, as in `x:a|b`. Without
        // one among the items the same spelling is a pipe.
        for (const cvar& item : state->items) {
            if (OperatorDescriptor::codeOf(item) == OperatorCode::Field) {
                pushOperator(OperatorCode::Alternate, Binary, 1);
                return false;
            }
        }
        return pipe_(call, state, 1);
    }
    pushOperator(OperatorCode::BitOr, Binary, 1);
    return false;
}

bool KXParser_::question_(ExprCall& call, Expr* state) {
    (void)call;
    (void)state;
    const unsigned char next = at(pos_ + 1);
    // Only a `?` with text against both sides is Has; `c ? a : b` and `c? a : b` both give Select,
    // which colon_ later looks for.
    if (pos_ == 0 || isSpace(prev()) || pos_ + 1 >= size_ || isSpace(next))
        pushOperator(OperatorCode::Select, Binary, 1);
    else
        pushOperator(OperatorCode::Has, Binary, 1);
    return false;
}

bool KXParser_::comma_(ExprCall& call, Expr* state) {
    (void)state;
    if (topLevel()) {
        if (!call.commaOperator) return finish_(call);
        pushOperator(OperatorCode::Comma, Binary, 1);
        return false;
    }
    // belowTop() can be dereferenced because the top-level case has returned. In these states the
    // comma separates elements: the current one is closed first, then the comma is stepped over.
    // In other states it is the comma operator.
    switch (belowTop()->kind) {
    case 2:
    case 3:
    case 5:
    case 7:
    case 8:
    case 9:
    case 10:
        closeElement_();
        step();
        return false;
    default: pushOperator(OperatorCode::Comma, Binary, 1); return false;
    }
}

bool KXParser_::colon_(ExprCall& call, Expr* state) {
    if (kvonMode) error("unexpected ':' in KVON expression");
    const unsigned char next = at(pos_ + 1);
    if (call.constraint && topLevel() && next != ':' && operatorExpected(state)) return finish_(call);
    if (next == ':') {
        // A fundamental type has no scope to enter, so in `int ::f` the `::` starts the declarator
        // and the type ends here.
        if (call.typeMode && state->items.size() == 1 && state->items[0].t_ == cvar::Symbol &&
            fundamentalName(state->items[0].sym_->name))
            return finish_(call);
        if (operandExpected(state)) {
            uint64_t p = pos_ + 2;
            while (isSpace(at(p)))
                ++p;
            const cstr word = text(p, identifierEnd(p));
            if (word == "new" || word == "delete") {
                const uint64_t line = line_;
                token(operatorToken, 2);
                advanceTo(p, false);
                token(keywordToken, word.size());
                if (word == "delete") {
                    pushItem(deleteOperator(true));
                    return false;
                }
                // The nested parse runs between saving and restoring the states, and its node is
                // pushed only afterwards, so that it lands among this expression's items. The line
                // was noted beforehand because the allocation may span several.
                saveStates();
                cvar allocation = call.gpu ? newExpr<true>(true) : newExpr<false>(true);
                restoreStates();
                stampNode(allocation, line);
                pushItem(std::move(allocation));
                return false;
            }
        }
        pushOperator(OperatorCode::Scope, Binary, 2);
        return false;
    }
    if (pos_ != 0 && endsOperand(prev()) && pos_ + 1 < size_ && !isSpace(next) && next != '{') {
        const uint64_t wordStart = pos_ + 1;
        const uint64_t wordEnd = identifierEnd(wordStart);
        const cstr word = text(wordStart, wordEnd);
        // The `(` must follow the word directly: `x:get(` starts a database access, while `x:get`
        // alone is a field named `get`.
        if ((word == "get" || word == "forward" || word == "backward" || word == "query") &&
            at(wordEnd) == '(') {
            const uint64_t line = line_;
            pushOperator(OperatorCode::Field, Binary, 1);
            tokenTo(callNameToken, wordEnd);
            saveStates();
            cvar access = word == "get"        ? dbGet()
                          : word == "forward"  ? dbTraverse("traverseForward")
                          : word == "backward" ? dbTraverse("traverseBackward")
                                               : dbTraverse("query");
            restoreStates();
            stampNode(access, line);
            pushItem(std::move(access));
            return false;
        }
        pushOperator(OperatorCode::Field, Binary, 1);
        return false;
    }
    if (topLevel()) {
        // Only an earlier `?` lets a top-level `:` join the expression: in `c ? a : b` the Select
        // is found among the items. Without it the `:` ends the expression.
        for (const cvar& item : state->items) {
            if (OperatorDescriptor::codeOf(item) == OperatorCode::Select) {
                pushOperator(OperatorCode::Colon, Binary, 1);
                return false;
            }
        }
        return finish_(call);
    }
    pushOperator(OperatorCode::Colon, Binary, 1);
    return false;
}

bool KXParser_::dot_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    // `.5` is a number only where an operand may stand; after an operand the dot is examined
    // further as an operator.
    if (!kvonMode && detail::asciiIsDigit(next) && operandExpected(state)) {
        pushItem(number(pos_));
        return false;
    }
    if (!kvonMode && next == '*') {
        pushOperator(OperatorCode::DotStar, Binary, 2);
        return false;
    }
    if ((kvonMode || call.condition) && pos_ != 0 && isSpace(prev()) && topLevel() && operatorExpected(state))
        return finish_(call);
    if (next == '.' && at(pos_ + 2) == '.') {
        // In `T&&...` the dots make the type a pack, so they go into its modifier record.
        // Otherwise, in type mode at top level, they end the type; after an operand, as in
        // `args...`, they are a postfix expansion, and standing alone they are an operand
        // themselves.
        if (prev() == '&') {
            token(operatorToken, 3);
            setModifierField(state, ModPresent, 1);
            setModifierField(state, ModPack, 1);
        } else if (call.typeMode && topLevel()) {
            return finish_(call);
        } else if (operandBefore(state)) {
            pushOperator(OperatorCode::Expand, Postfix, 3);
        } else {
            token(operatorToken, 3);
            pushItem(cvar(cvar::cfunc("Expand")));
        }
        return false;
    }
    if (pos_ != 0 && (endsOperand(prev()) || operatorExpected(state))) {
        pushOperator(OperatorCode::Dot, Binary, 1);
        acceptKeyword(keywordToken, "template");
        return false;
    }
    return dotName_(call, state);
}

bool KXParser_::hash_(ExprCall& call, Expr* state) {
    const unsigned char before = prev();
    // After `>`, `]` or `}` the `#` ends a type and is recorded as a `&` with the qualifier field
    // set; in any other place it is read as part of a word.
    if (pos_ != 0 && (before == '>' || before == ']' || before == '}')) {
        typeModifier_(state, '&', true);
        return false;
    }
    return word_(call, state);
}

bool KXParser_::backquote_(ExprCall& call, Expr* state) {
    // Against an operand the backquote is property access, the direct form of the arrow spelling
    // in minus_. Elsewhere it begins a word.
    if (pos_ != 0 && endsOperand(prev())) {
        pushOperator(OperatorCode::Property, Binary, 1);
        return false;
    }
    return word_(call, state);
}

} // namespace vx
