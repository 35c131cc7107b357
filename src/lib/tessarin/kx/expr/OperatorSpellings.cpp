// Operator spellings: how the bytes of an operator become a descriptor, decided in part by whether
// the operator touches its neighbours.
#include "kx/KXParser_.h"

namespace vx {

namespace {

constexpr uint8_t Binary = OperatorDescriptor::Binary;
constexpr uint8_t Prefix = OperatorDescriptor::Prefix;
constexpr uint8_t Postfix = OperatorDescriptor::Postfix;

// An operand precedes: items that end with an operand.
bool operandBefore(const KXParser_::Expr* state) noexcept {
    return !state->items.empty() && KXParser_::operatorExpected(state);
}

struct OperatorWord {
    const char* word;
    uint16_t code;
    uint8_t arity;
};

constexpr OperatorWord operatorWords[] = {
    {"and", 15, Binary},   {"and_eq", 29, Binary}, {"bitand", 35, Binary}, {"bitor", 34, Binary},
    {"compl", 37, Prefix}, {"not", 7, Prefix},     {"not_eq", 14, Binary}, {"or", 16, Binary},
    {"or_eq", 31, Binary}, {"xor", 36, Binary},    {"xor_eq", 30, Binary},
};

struct CastWord {
    char suffix;
    uint16_t code;
};

constexpr CastWord castWords[] = {{'?', 57}, {'!', 58}, {'#', 59}};

// The operators an angle bracket starts, longest first: doubled with "=", doubled, with "=", alone.
struct AngleCodes {
    unsigned char bracket;
    uint16_t doubledEquals, doubled, equals, alone;
};

constexpr AngleCodes lessCodes{'<', 27, 32, 11, 9};
constexpr AngleCodes greaterCodes{'>', 28, 33, 12, 10};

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

} // namespace

void KXParser_::typeModifier_(Expr* state, char c, bool marked) {
    (void)state;
    (void)c;
    (void)marked;
    // KVON values have no types, so nothing can carry a modifier.
    if (kvonMode) error("parse error");
    unavailable("declarator layer");
}

bool KXParser_::operatorWord_(const cstr& word, uint64_t start) {
    (void)start;
    for (const OperatorWord& w : operatorWords) {
        if (word != w.word) continue;
        pushOperator(w.code, w.arity, word.size());
        return true;
    }
    return false;
}

bool KXParser_::castWord_(ExprCall& call, uint64_t start) {
    if (at(start) != 'a' || at(start + 1) != 's') return false;
    const unsigned char next = at(start + 2);
    uint16_t code = 0;
    uint64_t length = 3;
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n') {
        code = 56;
        length = 2;
    } else {
        for (const CastWord& w : castWords)
            if (next == static_cast<unsigned char>(w.suffix)) code = w.code;
    }
    if (!code) return false;
    token(keywordToken, length);
    pushItem(OperatorDescriptor{cvar::None, Binary, code, 0}.value());
    pushItem(nestedExpr_(call, true));
    return true;
}

bool KXParser_::plus_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    if (next == '=') {
        pushOperator(22, Binary, 2);
    } else if (next == '+') {
        if (operandBefore(state) && (!isSpace(prev()) || (!kvonMode && insideMarkedRange())))
            pushOperator(40, Postfix, 2);
        else if (topLevel() && operatorExpected(state))
            return endElement_(call);
        else
            pushOperator(42, Prefix, 2);
    } else if (operatorExpected(state) || kvonMode) {
        pushOperator(2, Binary, 1);
    } else {
        pushOperator(65, Prefix, 1);
    }
    return false;
}

bool KXParser_::minus_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    const auto negative = [&] {
        const uint64_t start = pos_;
        if (detail::asciiIsDigit(next) || (!kvonMode && next == '.')) {
            step();
            pushItem(number(start));
        } else {
            pushOperator(6, Prefix, 1);
        }
        return false;
    };
    if (kvonMode) {
        if (operandExpected(state)) return negative();
        const State* below = belowTop();
        // In a list, call or set "a -b" is two elements.
        if (below && (below->kind == 2 || below->kind == 5 || below->kind == 7) && isSpace(prev()) &&
            (!isSpace(next) || pos_ + 1 >= size_))
            return endElement_(call);
        pushOperator(4, Binary, 1);
        return false;
    }
    if (next == '=') {
        pushOperator(23, Binary, 2);
        return false;
    }
    if (next == '>') {
        token(operatorToken, 2);
        uint16_t code = 18;
        if (peek() == '*') {
            extendToken(1);
            code = 68;
        } else if (peek() == '`') {
            extendToken(1);
            code = 62;
        }
        pushItem(OperatorDescriptor{cvar::None, Binary, code, 0}.value());
        acceptKeyword(keywordToken, "template");
        return false;
    }
    const bool marked = insideMarkedRange();
    if (next == '-') {
        if (operandBefore(state) && (!isSpace(prev()) || marked))
            pushOperator(39, Postfix, 2);
        else if (topLevel() && operatorExpected(state))
            return endElement_(call);
        else
            pushOperator(41, Prefix, 2);
        return false;
    }
    if (next == ' ' || next == '\t' || next == '\r') {
        if (!state->items.empty()) {
            pushOperator(4, Binary, 1);
            return false;
        }
        return negative();
    }
    if (marked && !state->items.empty()) {
        pushOperator(4, Binary, 1);
        return false;
    }
    if (!marked && operatorExpected(state)) {
        closeElement_();
        return false;
    }
    return negative();
}

bool KXParser_::star_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    const bool last = pos_ + 1 >= size_;
    if (kvonMode) {
        pushOperator(3, Binary, 1);
        return false;
    }
    if (insideMarkedRange() && operandBefore(state) && next != '=' &&
        !(!call.typeMode && cppPointerOperator(false))) {
        typeModifier_(state, '*', false);
        return false;
    }
    if (cppPointerOperator(call.typeMode)) {
        if (operandExpected(state))
            pushOperator(45, Prefix, 1);
        else
            pushOperator(3, Binary, 1);
        return false;
    }
    if (pos_ == 0) {
        if (next == '=') {
            pushOperator(24, Binary, 2);
            return false;
        }
        if (last || isSpace(next)) {
            pushOperator(3, Binary, 1);
            return false;
        }
    } else {
        if (attachedAfterStar(prev()) && operandBefore(state)) {
            typeModifier_(state, '*', false);
            return false;
        }
        if (next == '=') {
            pushOperator(24, Binary, 2);
            return false;
        }
        if (last || isSpace(next)) {
            pushOperator(3, Binary, 1);
            return false;
        }
    }
    if (operatorExpected(state)) return endElement_(call);
    pushOperator(45, Prefix, 1);
    return false;
}

bool KXParser_::slash_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    const bool special = next == '*' || next == '/' || next == '=';
    if (!special && (kvonMode || insideMarkedRange())) {
        pushOperator(5, Binary, 1);
        return false;
    }
    if (next == '=') {
        pushOperator(25, Binary, 2);
        return false;
    }
    if (next == '/') {
        token(commentToken, 2);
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
    pushOperator(5, Binary, 1);
    return false;
}

bool KXParser_::percent_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    if (kvonMode || (next != '=' && insideMarkedRange())) {
        pushOperator(8, Binary, 1);
        return false;
    }
    if (pos_ != 0 && attachedAfter(prev()) && operandBefore(state)) {
        typeModifier_(state, '*', true);
        return false;
    }
    if (next == '=') {
        pushOperator(26, Binary, 2);
        return false;
    }
    if (pos_ + 1 < size_ && isSpace(next)) {
        pushOperator(8, Binary, 1);
        return false;
    }
    return finish_(call);
}

bool KXParser_::ampersand_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    const bool last = pos_ + 1 >= size_;
    if (!kvonMode && insideMarkedRange() && operandBefore(state) && next != '=' &&
        !(!call.typeMode && cppPointerOperator(false))) {
        typeModifier_(state, '&', false);
        return false;
    }
    if (!cppPointerOperator(call.typeMode) || next == '=') {
        if (pos_ != 0 && attachedAfter(prev()) && operandBefore(state)) {
            typeModifier_(state, '&', false);
            return false;
        }
        if (last) {
            pushOperator(35, Binary, 1);
        } else if (next == '&') {
            if (pos_ + 2 < size_ && !isSpace(at(pos_ + 2)))
                pushOperator(51, Prefix, 2);
            else
                pushOperator(15, Binary, 2);
        } else if (next == '=') {
            pushOperator(29, Binary, 2);
        } else if (!isSpace(next)) {
            if (operatorExpected(state)) {
                if (!topLevel()) {
                    closeElement_();
                    return false;
                }
                call.result = takeLastValue(stack_.back());
                return true;
            }
            pushOperator(46, Prefix, 1);
        } else {
            pushOperator(35, Binary, 1);
        }
        return false;
    }
    if (next == '&')
        pushOperator(15, Binary, 2);
    else if (operandExpected(state))
        pushOperator(46, Prefix, 1);
    else
        pushOperator(35, Binary, 1);
    return false;
}

bool KXParser_::bang_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    if (next == '=') {
        pushOperator(14, Binary, 2);
    } else if (pos_ != 0 && attachedAfter(prev()) && operandBefore(state) && isNameStart(next)) {
        pushOperator(64, Binary, 1);
    } else if (operandExpected(state)) {
        pushOperator(7, Prefix, 1);
    } else {
        return endElement_(call);
    }
    return false;
}

bool KXParser_::equal_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    if ((call.declarationHead || call.constraint) && topLevel() && next != '=' && next != '>' &&
        operatorExpected(state))
        return finish_(call);
    if (next == '>')
        pushOperator(50, Binary, 2);
    else if (next == '=')
        pushOperator(13, Binary, 2);
    else
        pushOperator(21, Binary, 1);
    return false;
}

bool KXParser_::less_(ExprCall& call, Expr* state) {
    (void)state;
    if (!kvonMode) {
        if (at(pos_ + 1) == '=' && at(pos_ + 2) == '>') {
            pushOperator(66, Binary, 3);
            return false;
        }
        if (pos_ != 0) {
            const bool marked = insideMarkedRange();
            const State* below = belowTop();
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
    if (!kvonMode && topLevel() && pos_ != 0 &&
        ((!isSpace(prev()) && !insideMarkedRange()) || (call.typeMode && next != '=')))
        return finish_(call);
    const State* below = belowTop();
    if (below && below->kind == 8 && next != '=') {
        closeTemplateArgs_(state);
        return false;
    }
    pushAngleOperator(*this, pos_, greaterCodes);
    return false;
}

bool KXParser_::caret_(ExprCall& call, Expr* state) {
    (void)call;
    (void)state;
    const unsigned char next = at(pos_ + 1);
    if (next == '=')
        pushOperator(30, Binary, 2);
    else if (kvonMode)
        pushOperator(60, Binary, 1);
    else if ((pos_ == 0 || !isSpace(prev())) && pos_ + 1 < size_ && !isSpace(next) && !insideMarkedRange())
        pushOperator(60, Binary, 1);
    else
        pushOperator(36, Binary, 1);
    return false;
}

bool KXParser_::bar_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    if (next == '|') {
        pushOperator(16, Binary, 2);
        return false;
    }
    if (kvonMode) error("expected '||' in KVON expression");
    const bool marked = insideMarkedRange();
    if (next == '{' && !marked) return pipe_(call, state, 0);
    if (next == '=') {
        pushOperator(31, Binary, 2);
        return false;
    }
    const bool prevBlank = pos_ != 0 && isSpace(prev());
    if (next == '\n' && !prevBlank && !marked) return pipe_(call, state, 2);
    if (!prevBlank && pos_ + 1 < size_ && !isSpace(next)) {
        if (marked) {
            pushOperator(34, Binary, 1);
            return false;
        }
        for (const cvar& item : state->items) {
            if (OperatorDescriptor::codeOf(item) == FieldCode) {
                pushOperator(54, Binary, 1);
                return false;
            }
        }
        return pipe_(call, state, 1);
    }
    pushOperator(34, Binary, 1);
    return false;
}

bool KXParser_::question_(ExprCall& call, Expr* state) {
    (void)call;
    (void)state;
    const unsigned char next = at(pos_ + 1);
    if (pos_ == 0 || isSpace(prev()) || pos_ + 1 >= size_ || isSpace(next))
        pushOperator(SelectCode, Binary, 1);
    else
        pushOperator(53, Binary, 1);
    return false;
}

bool KXParser_::comma_(ExprCall& call, Expr* state) {
    (void)state;
    if (topLevel()) {
        if (!call.commaOperator) return finish_(call);
        pushOperator(49, Binary, 1);
        return false;
    }
    switch (belowTop()->kind) {
    case 2: case 3: case 5: case 7: case 8: case 9: case 10:
        closeElement_();
        step();
        return false;
    default: pushOperator(49, Binary, 1); return false;
    }
}

bool KXParser_::colon_(ExprCall& call, Expr* state) {
    if (kvonMode) error("unexpected ':' in KVON expression");
    const unsigned char next = at(pos_ + 1);
    if (call.constraint && topLevel() && next != ':' && operatorExpected(state)) return finish_(call);
    if (next == ':') {
        if (call.typeMode && state->items.size() == 1 && state->items[0].t_ == cvar::Symbol &&
            fundamentalName(state->items[0].sym_->name))
            return finish_(call);
        if (operandExpected(state)) {
            uint64_t p = pos_ + 2;
            while (isSpace(at(p)))
                ++p;
            const cstr word = text(p, identifierEnd(p));
            if (word == "new" || word == "delete") unavailable("new and delete expressions");
        }
        pushOperator(47, Binary, 2);
        return false;
    }
    if (pos_ != 0 && endsOperand(prev()) && pos_ + 1 < size_ && !isSpace(next) && next != '{') {
        const uint64_t wordStart = pos_ + 1;
        const uint64_t wordEnd = identifierEnd(wordStart);
        const cstr word = text(wordStart, wordEnd);
        if ((word == "get" || word == "forward" || word == "backward" || word == "query") && at(wordEnd) == '(')
            unavailable("database access syntax");
        pushOperator(FieldCode, Binary, 1);
        return false;
    }
    if (topLevel()) {
        for (const cvar& item : state->items) {
            if (OperatorDescriptor::codeOf(item) == SelectCode) {
                pushOperator(20, Binary, 1);
                return false;
            }
        }
        return finish_(call);
    }
    pushOperator(20, Binary, 1);
    return false;
}

bool KXParser_::dot_(ExprCall& call, Expr* state) {
    const unsigned char next = at(pos_ + 1);
    if (!kvonMode && detail::asciiIsDigit(next) && operandExpected(state)) {
        pushItem(number(pos_));
        return false;
    }
    if (!kvonMode && next == '*') {
        pushOperator(67, Binary, 2);
        return false;
    }
    if ((kvonMode || call.condition) && pos_ != 0 && isSpace(prev()) && topLevel() && operatorExpected(state))
        return finish_(call);
    if (next == '.' && at(pos_ + 2) == '.') {
        if (prev() == '&') {
            token(operatorToken, 3);
            setModifierField(state, ModPresent, 1);
            setModifierField(state, ModPack, 1);
        } else if (call.typeMode && topLevel()) {
            return finish_(call);
        } else if (operandBefore(state)) {
            pushOperator(48, Postfix, 3);
        } else {
            token(operatorToken, 3);
            pushItem(cvar(cvar::cfunc("Expand")));
        }
        return false;
    }
    if (pos_ != 0 && (endsOperand(prev()) || operatorExpected(state))) {
        pushOperator(17, Binary, 1);
        acceptKeyword(keywordToken, "template");
        return false;
    }
    return dotName_(call, state);
}

bool KXParser_::hash_(ExprCall& call, Expr* state) {
    const unsigned char before = prev();
    if (pos_ != 0 && (before == '>' || before == ']' || before == '}')) {
        typeModifier_(state, '&', true);
        return false;
    }
    return word_(call, state);
}

bool KXParser_::backquote_(ExprCall& call, Expr* state) {
    if (pos_ != 0 && endsOperand(prev())) {
        pushOperator(61, Binary, 1);
        return false;
    }
    return word_(call, state);
}

} // namespace vx
