// The expression machine: one loop over the input that keeps open brackets as parse states,
// collects operands and operator markers per expression and reduces them when it ends.
#include "xv/XVParser_.h"

namespace vx {

namespace {

bool white(unsigned char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

thread_local uint64_t XVParser_::nestedParses_ = 0;

bool XVParser_::operandBefore(const ExprState* e) noexcept {
    if (e->terms.empty()) return false;
    const cvar& last = e->terms.back();
    return !isMarker(last) || markerForm(last) == Operator::Postfix;
}

void XVParser_::pushTerm(State* state, cvar&& value) {
    if (state->kind != ExprKind) error("parse error");
    cvar& v = value.deref();
    ExprState* e = static_cast<ExprState*>(state);
    if (isMarker(v)) {
        v.line_ = uint32_t(line_);
        const uint16_t code = markerCode(v);
        e->selects += code == 19;
        e->members += code == 52;
    } else if (v.tag() != cvar::None && v.line_ == 0) {
        v.line_ = uint32_t(line_);
        v.fileId_ = fileId;
    }
    e->terms.push_back(std::move(value));
}

void XVParser_::pushOperator(uint8_t form, uint16_t code, uint64_t length, bool recorded) {
    if (recorded)
        token(operatorToken, length);
    else
        advance(length);
    pushTerm(stack_.back(), Operator{cvar::None, form, code, 0}.marker());
}

cvar XVParser_::finishExpr() {
    cvar value = reduceAndPop();
    if (!stack_.empty()) error("unexpected EOF");
    return value;
}

void XVParser_::nextElement() {
    if (stack_.size() <= 1) error("parse error");
    cvar value = reduceAndPop();
    State* top = stack_.back();
    switch (top->kind) {
    case VectorKind: static_cast<VectorState*>(top)->values.push_back(std::move(value)); break;
    case CallKind: static_cast<CallState*>(top)->args.push_back(std::move(value)); break;
    case ExprCallKind: static_cast<ExprCallState*>(top)->args.push_back(std::move(value)); break;
    case RecordKind: static_cast<RecordState*>(top)->elements.push_back(std::move(value)); break;
    case SetKind: static_cast<SetState*>(top)->members.insert(std::move(value)); break;
    case MapKind: {
        MapState* map = static_cast<MapState*>(top);
        map->entries[map->key] = std::move(value);
        return;
    }
    default: error("parse error");
    }
    push<ExprKind>();
}

cvar XVParser_::expr(bool caseValue) {
    push<ExprKind>()->endsAtColon = caseValue;
    while (true) {
        State* top = stack_.back();
        if (top->kind == MapKind) {
            mapStep(static_cast<MapState*>(top));
            continue;
        }
        if (top->kind != ExprKind) error("parse error");
        ExprState* e = static_cast<ExprState*>(top);
        const unsigned char c = peek();
        const bool operand = operandBefore(e);
        const bool outer = topLevel();
        const unsigned char before = pos_ > 0 ? at(pos_ - 1) : 0;
        const bool first = pos_ == 0;
        const unsigned char next = at(pos_ + 1);
        const bool last = pos_ + 1 >= size_;
        // A new operand directly after one: the end at top level, else the next element.
        const auto juxtaposed = [&]() {
            if (outer) return true;
            nextElement();
            return false;
        };
        const auto juxtaposedStrict = [&]() {
            if (outer) error("parse error");
            nextElement();
        };
        if (c == 0 || c == ';') return finishExpr();
        if (isNameStart(c) || (c == '`' && (first || !endsOperand(before)))) {
            if (nameForm()) return finishExpr();
            continue;
        }
        if (detail::asciiIsDigit(c)) {
            if (operand) {
                if (juxtaposed()) return finishExpr();
                continue;
            }
            const uint64_t start = pos_;
            cvar number;
            if (c == '0' && next == 'x')
                number = radixNumber(2, 16);
            else if (c == '0' && next == 'b')
                number = radixNumber(2, 2);
            else if (c == '0' && detail::asciiIsDigit(next))
                number = radixNumber(1, 8);
            else {
                token(numberToken, 1);
                number = decimalNumber(start);
            }
            pushTerm(e, std::move(number));
            continue;
        }
        switch (c) {
        case ' ':
        case '\t':
        case '\r': ++pos_; continue;
        case '\n': {
            if (operand && outer) {
                const uint64_t p = blankRunEnd(pos_);
                if (p >= size_ || at(p) != '"') return finishExpr();
            }
            ++pos_;
            ++line_;
            continue;
        }
        case ',': {
            if (outer) return finishExpr();
            const uint8_t below = stack_[stack_.size() - 2]->kind;
            if (below == GroupKind || below == IndexKind) {
                pushOperator(Operator::Infix, 49, 1, false);
            } else {
                nextElement();
                ++pos_;
            }
            continue;
        }
        case ')':
            if (outer || closeParen()) return finishExpr();
            continue;
        case ']':
            if (outer) return finishExpr();
            closeBracket();
            continue;
        case '}':
            if (outer) return finishExpr();
            closeBrace();
            continue;
        case '(': {
            if (operand) {
                if (e->terms.back().isFunc("Call", 1)) return finishExpr();
                if (before == ' ') {
                    if (juxtaposed()) return finishExpr();
                    continue;
                }
                ExprCallState* call = push<ExprCallKind>();
                call->callee = std::move(e->terms.back());
                e->terms.pop_back();
                push<ExprKind>();
                ++pos_;
                continue;
            }
            push<GroupKind>();
            push<ExprKind>();
            ++pos_;
            continue;
        }
        case '[': {
            if (operand) {
                if (white(before)) {
                    juxtaposedStrict();
                    continue;
                }
                IndexState* index = push<IndexKind>();
                index->target = std::move(e->terms.back());
                e->terms.pop_back();
                push<ExprKind>();
                ++pos_;
                continue;
            }
            push<VectorKind>();
            push<ExprKind>();
            ++pos_;
            continue;
        }
        case '{': {
            if (operand) {
                juxtaposedStrict();
                continue;
            }
            if (next == '|') {
                push<SetKind>();
                push<ExprKind>();
                advance(2);
            } else if (isMap(false)) {
                push<MapKind>();
                ++pos_;
            } else {
                pushTerm(e, lambda());
            }
            continue;
        }
        case '"':
        case '\'':
            if (stringForm(char(c))) return finishExpr();
            continue;
        case '$':
            if (operand) {
                if (juxtaposed()) return finishExpr();
                continue;
            }
            dollarVariable();
            continue;
        case '`': pushOperator(Operator::Infix, 61, 1); continue;
        case '.':
            if (!first && endsOperand(before)) {
                pushOperator(Operator::Infix, 52, 1);
            } else if (operand && white(before)) {
                if (juxtaposed()) return finishExpr();
            } else {
                memberName();
            }
            continue;
        case ':':
            if (!first && endsOperand(before) && !last && next != '{') {
                if (outer && e->endsAtColon && white(next)) return finishExpr();
                pushOperator(Operator::Infix, 52, 1);
                if (white(peek())) pushTerm(current(), cvar("#"));
                continue;
            }
            if (outer && e->selects == 0) return finishExpr();
            pushOperator(Operator::Infix, 20, 1);
            continue;
        case '+':
            if (next == '+') {
                if (operand && !white(before))
                    pushOperator(Operator::Postfix, 40, 2);
                else if (operand && outer)
                    return finishExpr();
                else
                    pushOperator(Operator::Prefix, 42, 2);
            } else if (next == '=') {
                pushOperator(Operator::Infix, 22, 2);
            } else {
                pushOperator(Operator::Infix, 2, 1);
            }
            continue;
        case '-':
            if (next == '-') {
                if (operand && !white(before))
                    pushOperator(Operator::Postfix, 39, 2);
                else if (operand && outer)
                    return finishExpr();
                else
                    pushOperator(Operator::Prefix, 41, 2);
            } else if (next == '=') {
                pushOperator(Operator::Infix, 23, 2);
            } else if (next == ' ' && !e->terms.empty()) {
                pushOperator(Operator::Infix, 4, 1);
            } else if (!operand) {
                if (!last && (detail::asciiIsDigit(next) || next == '.')) {
                    const uint64_t start = pos_;
                    ++pos_;
                    token(numberToken, 0);
                    pushTerm(e, decimalNumber(start));
                } else {
                    pushOperator(Operator::Prefix, 6, 1, false);
                }
            } else {
                juxtaposedStrict();
            }
            continue;
        case '*':
            if (next == '=')
                pushOperator(Operator::Infix, 24, 2);
            else if (last || white(next))
                pushOperator(Operator::Infix, 3, 1);
            else
                pushOperator(Operator::Prefix, 45, 1);
            continue;
        case '/':
            if (next == '/' && !last)
                lineComment(2);
            else if (next == '*' && !last)
                blockComment();
            else if (next == '=' && !last)
                pushOperator(Operator::Infix, 25, 2);
            else if (first || white(before))
                pushOperator(Operator::Infix, 5, 1);
            else
                applyForm();
            continue;
        case '%':
            if (next == '=' && !last)
                pushOperator(Operator::Infix, 26, 2);
            else if (!last && white(next))
                pushOperator(Operator::Infix, 8, 1);
            else
                return finishExpr();
            continue;
        case '=':
            if (next == '=' && !last)
                pushOperator(Operator::Infix, 13, 2);
            else
                pushOperator(Operator::Infix, 21, 1);
            continue;
        case '!':
            if (next == '=' && !last) {
                pushOperator(Operator::Infix, 14, 2);
            } else if (operand) {
                if (juxtaposed()) return finishExpr();
            } else {
                pushOperator(Operator::Prefix, 7, 1);
            }
            continue;
        case '~':
            if (operand) {
                if (juxtaposed()) return finishExpr();
            } else {
                pushOperator(Operator::Prefix, 37, 1);
            }
            continue;
        case '&':
            if (next == '&' && !last) {
                if (pos_ + 2 >= size_ || white(at(pos_ + 2)))
                    pushOperator(Operator::Infix, 15, 2);
                else
                    pushOperator(Operator::Prefix, 51, 2);
            } else if (next == '=' && !last) {
                pushOperator(Operator::Infix, 29, 2);
            } else if (last || white(next)) {
                pushOperator(Operator::Infix, 35, 1);
            } else if (operand) {
                if (juxtaposed()) return finishExpr();
            } else {
                pushOperator(Operator::Prefix, 46, 1);
            }
            continue;
        case '|': {
            if (next == '|' && !last) {
                pushOperator(Operator::Infix, 16, 2);
                continue;
            }
            if (next == '=' && !last) {
                pushOperator(Operator::Infix, 31, 2);
                continue;
            }
            const bool blankBefore = !first && white(before);
            const bool blankAfter =
                !last && (next == ' ' || next == '\t' || next == '\r' || (next == '\n' && blankBefore));
            if (blankBefore || blankAfter) {
                pushOperator(Operator::Infix, 34, 1);
                continue;
            }
            if (e->members != 0) {
                pushOperator(Operator::Infix, 54, 1);
                continue;
            }
            return pipe();
        }
        case '^':
            if (next == '=' && !last)
                pushOperator(Operator::Infix, 30, 2);
            else if (first || white(before) || last || white(next))
                pushOperator(Operator::Infix, 36, 1);
            else
                pushOperator(Operator::Infix, 60, 1);
            continue;
        case '?':
            if (first || white(before) || last || white(next))
                pushOperator(Operator::Infix, 19, 1);
            else
                pushOperator(Operator::Infix, 53, 1);
            continue;
        case '<':
            if (first || white(before)) {
                if (next == '<' && at(pos_ + 2) == '=' && pos_ + 2 < size_)
                    pushOperator(Operator::Infix, 27, 3);
                else if (next == '<' && !last)
                    pushOperator(Operator::Infix, 32, 2);
                else if (next == '=' && !last)
                    pushOperator(Operator::Infix, 11, 2);
                else
                    pushOperator(Operator::Infix, 9, 1);
            } else {
                if (e->terms.empty()) error("parse error");
                extendToken(1);
            }
            continue;
        case '>':
            if (first || white(before) || !outer) {
                if (next == '>' && at(pos_ + 2) == '=' && pos_ + 2 < size_)
                    pushOperator(Operator::Infix, 28, 3);
                else if (next == '>' && !last)
                    pushOperator(Operator::Infix, 33, 2);
                else if (next == '=' && !last)
                    pushOperator(Operator::Infix, 12, 2);
                else
                    pushOperator(Operator::Infix, 10, 1);
                continue;
            }
            return finishExpr();
        case '#': lineComment(1); continue;
        default: error("parse error");
        }
    }
}

} // namespace vx
