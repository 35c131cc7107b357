// The expression machine: one loop over the input that keeps open brackets as parse states,
// collects operands and operator markers per expression and reduces them when it ends. Each byte
// selects its step from one table; a step reads the byte's form and says whether the expression
// goes on, ends, or ends in a pipe.
#include "xv/XVParser_.h"

#include <array>

namespace vx {

namespace {

bool white(unsigned char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

using Step = XVParser_::ExprStep;
using ByteStep = Step (XVParser_::*)(const XVParser_::ExprByte&);

// The step of every byte; bytes that begin no form fail.
constexpr std::array<ByteStep, 256> byteSteps() {
    std::array<ByteStep, 256> steps{};
    // The fill has to come first: bytes not assigned below, such as '@', '\\' and those from 0x80
    // up, keep invalidStep and raise a parse error.
    steps.fill(&XVParser_::invalidStep);
    for (int c = 'a'; c <= 'z'; ++c)
        steps[size_t(c)] = &XVParser_::nameStep;
    for (int c = 'A'; c <= 'Z'; ++c)
        steps[size_t(c)] = &XVParser_::nameStep;
    steps['_'] = &XVParser_::nameStep;
    for (int c = '0'; c <= '9'; ++c)
        steps[size_t(c)] = &XVParser_::numberStep;
    // A zero byte ends the expression just as ';' does; endStep does not move the cursor, so the
    // byte is still there afterwards.
    steps[0] = steps[';'] = &XVParser_::endStep;
    steps[' '] = steps['\t'] = steps['\r'] = &XVParser_::blankStep;
    // A line end has its own step because it must count line_ and can end a top-level expression;
    // the other blanks do neither.
    steps['\n'] = &XVParser_::newlineStep;
    steps[','] = &XVParser_::commaStep;
    steps[')'] = &XVParser_::closeParenStep;
    steps[']'] = &XVParser_::closeBracketStep;
    steps['}'] = &XVParser_::closeBraceStep;
    steps['('] = &XVParser_::openParenStep;
    steps['['] = &XVParser_::openBracketStep;
    steps['{'] = &XVParser_::openBraceStep;
    steps['"'] = steps['\''] = &XVParser_::quoteStep;
    steps['$'] = &XVParser_::dollarStep;
    steps['`'] = &XVParser_::backtickStep;
    steps['.'] = &XVParser_::dotStep;
    steps[':'] = &XVParser_::colonStep;
    steps['+'] = &XVParser_::plusStep;
    steps['-'] = &XVParser_::minusStep;
    steps['*'] = &XVParser_::starStep;
    steps['/'] = &XVParser_::slashStep;
    steps['%'] = &XVParser_::percentStep;
    steps['='] = &XVParser_::equalsStep;
    steps['!'] = &XVParser_::bangStep;
    steps['~'] = &XVParser_::tildeStep;
    steps['&'] = &XVParser_::ampersandStep;
    steps['|'] = &XVParser_::barStep;
    steps['^'] = &XVParser_::caretStep;
    steps['?'] = &XVParser_::questionStep;
    steps['<'] = steps['>'] = &XVParser_::angleStep;
    steps['#'] = &XVParser_::hashStep;
    return steps;
}

constexpr std::array<ByteStep, 256> stepOfByte = byteSteps();

// The operator codes of '<' and '>': shift-assign, shift, with '=', alone.
struct AngleCodes {
    // The order matches the initialisers below: for '<' it reads "<<=" 27, "<<" 32, "<=" 11, "<"
    // 9.
    uint16_t shiftAssign, shift, orEqual, alone;
};
constexpr AngleCodes lessCodes{27, 32, 11, 9};
constexpr AngleCodes greaterCodes{28, 33, 12, 10};

} // namespace

// Kept per thread and not per parser, since an interpolation runs a new parser object;
// interpolate() checks it against maxSavedStacks before opening one.
thread_local uint64_t XVParser_::nestedParses_ = 0;

// Tells whether the terms so far end in a complete operand, which decides if the next byte
// continues it or starts something new. After "a" or "a++" the answer is true; after "a +" or with
// no terms it is false.
bool XVParser_::operandBefore(const ExprState* e) noexcept {
    if (e->terms.empty()) return false;
    const cvar& last = e->terms.back();
    return !isMarker(last) || markerForm(last) == Operator::Postfix;
}

// Adds an operand or operator marker to the expression on top of the stack; any other state there
// is a parse error. v refers into value, so the stamping below has to happen before the move.
void XVParser_::pushTerm(State* state, cvar&& value) {
    if (state->kind != ExprKind) error("parse error");
    cvar& v = value.deref();
    ExprState* e = static_cast<ExprState*>(state);
    if (isMarker(v)) {
        v.line_ = uint32_t(line_);
        const uint16_t code = markerCode(v);
        // selects counts spaced '?' operators and members counts field accesses. colonStep reads
        // the first to recognise the ':' of a conditional, barStep the second to tell a field
        // default from a pipe.
        e->selects += code == 19;
        e->members += code == 52;
    } else if (v.tag() != cvar::None && v.line_ == 0) {
        // An operand that already carries a line keeps it, so a subtree built earlier is not moved
        // to the line where it is pushed.
        v.line_ = uint32_t(line_);
        v.fileId_ = fileId;
    }
    e->terms.push_back(std::move(value));
}

// Consumes the operator's bytes and pushes its marker. With recorded false the bytes are passed
// without an operator token, as for the comma operator and the negating '-'.
void XVParser_::pushOperator(uint8_t form, uint16_t code, uint64_t length, bool recorded) {
    if (recorded)
        token(operatorToken, length);
    else
        advance(length);
    pushTerm(stack_.back(), Operator{cvar::None, form, code, 0}.marker());
}

// Reduces the last expression and demands an empty stack afterwards. For "(a" the group and its
// outer expression are still open, so the input ends in an error and not in a partial value.
cvar XVParser_::finishExpr() {
    cvar value = reduceAndPop();
    if (!stack_.empty()) error("unexpected EOF");
    return value;
}

// Closes the current expression, hands its value to the container directly below and opens a fresh
// expression for the next element. The cursor does not move, so the byte that caused the split is
// read again. In "[1 2]" the '2' first stores 1 in the vector, then is read as a number in the new
// expression.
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
        // A map gets no new expression here: with MapKind on top, expr() goes to mapStep, which
        // has to deal with the next key first.
        return;
    }
    // Groups and indexes land here, since they hold a single expression: "(a b)" is a parse error.
    default: error("parse error");
    }
    push<ExprKind>();
}

cvar XVParser_::expr(bool caseValue) {
    // The flag is set on the outermost expression alone, so a ':' inside brackets never ends a
    // case value.
    push<ExprKind>()->endsAtColon = caseValue;
    while (true) {
        // The top is fetched anew each round because a step may push or pop states.
        State* top = stack_.back();
        if (top->kind == MapKind) {
            mapStep(static_cast<MapState*>(top));
            continue;
        }
        if (top->kind != ExprKind) error("parse error");
        const ExprByte b = byteUnderCursor(static_cast<ExprState*>(top));
        switch ((this->*stepOfByte[b.c])(b)) {
        case ExprStep::Next: continue;
        case ExprStep::End: return finishExpr();
        // A pipe leaves without finishExpr(): the '|' is still unread and the expression is still
        // on the stack when pipe() takes over.
        case ExprStep::Pipe: return pipe();
        }
    }
}

// Takes a snapshot for one step. Its fields do not follow the cursor, so a step that has advanced
// must call peek() to see the current byte. At position 0 before is 0, which is not a blank, so
// steps that treat the start like a blank also test first.
XVParser_::ExprByte XVParser_::byteUnderCursor(ExprState* e) const noexcept {
    ExprByte b;
    b.e = e;
    b.c = peek();
    b.next = at(pos_ + 1);
    b.before = pos_ > 0 ? at(pos_ - 1) : 0;
    b.operand = operandBefore(e);
    b.outer = topLevel();
    b.first = pos_ == 0;
    b.last = pos_ + 1 >= size_;
    return b;
}

// A new operand directly after one: the end at top level, else the next element.
XVParser_::ExprStep XVParser_::juxtaposed(const ExprByte& b) {
    // At top level "a $b" ends after "a" with '$' unread; in "[a $b]" the same byte starts the
    // second element.
    if (b.outer) return ExprStep::End;
    nextElement();
    return ExprStep::Next;
}

// The same where top level refuses it.
XVParser_::ExprStep XVParser_::juxtaposedStrict(const ExprByte& b) {
    // For forms where a silent end would hide a mistake in spacing: "a [b]" is an error at top
    // level, while "[a [b]]" is a vector of two elements.
    if (b.outer) error("parse error");
    nextElement();
    return ExprStep::Next;
}

XVParser_::ExprStep XVParser_::pushed(uint8_t form, uint16_t code, uint64_t length, bool recorded) {
    pushOperator(form, code, length, recorded);
    return ExprStep::Next;
}

// ---- operands, blanks and brackets ----

XVParser_::ExprStep XVParser_::endStep(const ExprByte&) {
    return ExprStep::End;
}

XVParser_::ExprStep XVParser_::invalidStep(const ExprByte&) {
    error("parse error");
}

XVParser_::ExprStep XVParser_::nameStep(const ExprByte&) {
    return nameForm() ? ExprStep::End : ExprStep::Next;
}

XVParser_::ExprStep XVParser_::backtickStep(const ExprByte& b) {
    // Attached to an operand, as in "a`b", the backtick is an infix operator; otherwise it begins
    // a name, and nameForm() handles an operand standing before it.
    if (b.first || !endsOperand(b.before)) return nameStep(b);
    return pushed(Operator::Infix, 61, 1);
}

XVParser_::ExprStep XVParser_::numberStep(const ExprByte& b) {
    if (b.operand) return juxtaposed(b);
    const uint64_t start = pos_;
    cvar number;
    // The first argument is the prefix length, the second the radix: "0x1F" skips two bytes, "017"
    // skips one and is read as octal. "0" and "0.5" have no digit after the zero and go on to the
    // decimal branch.
    if (b.c == '0' && b.next == 'x')
        number = radixNumber(2, 16);
    else if (b.c == '0' && b.next == 'b')
        number = radixNumber(2, 2);
    else if (b.c == '0' && detail::asciiIsDigit(b.next))
        number = radixNumber(1, 8);
    else {
        token(numberToken, 1);
        number = decimalNumber(start);
    }
    pushTerm(b.e, std::move(number));
    return ExprStep::Next;
}

XVParser_::ExprStep XVParser_::blankStep(const ExprByte&) {
    ++pos_;
    return ExprStep::Next;
}

// A line end after an operand ends a top-level expression unless a string follows to join it.
XVParser_::ExprStep XVParser_::newlineStep(const ExprByte& b) {
    if (b.operand && b.outer) {
        // This looks ahead without moving. On End the line end stays unread and uncounted, so
        // whoever reads it next must advance line_. After an operator, as in "a +", operand is
        // false and the expression runs on to the next line.
        const uint64_t p = blankRunEnd(pos_);
        if (p >= size_ || at(p) != '"') return ExprStep::End;
    }
    ++pos_;
    ++line_;
    return ExprStep::Next;
}

XVParser_::ExprStep XVParser_::commaStep(const ExprByte& b) {
    if (b.outer) return ExprStep::End;
    // An expression that is not outermost has its bracket's state directly below it. In a group or
    // index the comma is an operator, so "(a, b)" stays one expression; elsewhere it separates
    // elements, as in "[a, b]".
    const uint8_t below = stack_[stack_.size() - 2]->kind;
    if (below == GroupKind || below == IndexKind) return pushed(Operator::Infix, 49, 1, false);
    nextElement();
    ++pos_;
    return ExprStep::Next;
}

XVParser_::ExprStep XVParser_::closeParenStep(const ExprByte& b) {
    return b.outer || closeParen() ? ExprStep::End : ExprStep::Next;
}

XVParser_::ExprStep XVParser_::closeBracketStep(const ExprByte& b) {
    if (b.outer) return ExprStep::End;
    closeBracket();
    return ExprStep::Next;
}

XVParser_::ExprStep XVParser_::closeBraceStep(const ExprByte& b) {
    if (b.outer) return ExprStep::End;
    closeBrace();
    return ExprStep::Next;
}

// After an operand: a call of it (unspaced), else a group.
XVParser_::ExprStep XVParser_::openParenStep(const ExprByte& b) {
    ExprState* e = b.e;
    if (b.operand) {
        if (e->terms.back().isFunc("Call", 1)) return ExprStep::End;
        // A space separates "f (x)" into two elements, while "f(x)" is a call. '[' tests white()
        // instead, which also accepts tabs and line ends.
        if (b.before == ' ') return juxtaposed(b);
        ExprCallState* call = push<ExprCallKind>();
        // The callee leaves the enclosing expression and lives in the call state. e is still valid
        // after the push because the stack holds pointers, and pop_back() removes the emptied term
        // so that it is not taken for an operand.
        call->callee = std::move(e->terms.back());
        e->terms.pop_back();
    } else {
        push<GroupKind>();
    }
    // Call and group alike need an expression on top, since expr() accepts nothing there but an
    // expression or a map.
    push<ExprKind>();
    ++pos_;
    return ExprStep::Next;
}

// After an operand: an index into it (unspaced), else a vector.
XVParser_::ExprStep XVParser_::openBracketStep(const ExprByte& b) {
    ExprState* e = b.e;
    if (b.operand) {
        // The blank decides: "[a[b]]" holds one indexed value, "[a [b]]" holds two elements.
        if (white(b.before)) return juxtaposedStrict(b);
        IndexState* index = push<IndexKind>();
        index->target = std::move(e->terms.back());
        e->terms.pop_back();
    } else {
        push<VectorKind>();
    }
    push<ExprKind>();
    ++pos_;
    return ExprStep::Next;
}

// A set "{|", a map, or a lambda.
XVParser_::ExprStep XVParser_::openBraceStep(const ExprByte& b) {
    if (b.operand) return juxtaposedStrict(b);
    // This must be tested before isMap(), which answers false at '|' and would send a set to
    // lambda().
    if (b.next == '|') {
        push<SetKind>();
        push<ExprKind>();
        advance(2);
    } else if (isMap(false)) {
        // No expression is pushed on a map: expr() calls mapStep while MapKind is on top.
        push<MapKind>();
        ++pos_;
    } else {
        pushTerm(b.e, lambda());
    }
    return ExprStep::Next;
}

XVParser_::ExprStep XVParser_::quoteStep(const ExprByte& b) {
    return stringForm(char(b.c)) ? ExprStep::End : ExprStep::Next;
}

XVParser_::ExprStep XVParser_::dollarStep(const ExprByte& b) {
    if (b.operand) return juxtaposed(b);
    dollarVariable();
    return ExprStep::Next;
}

XVParser_::ExprStep XVParser_::hashStep(const ExprByte&) {
    // The comment stops before its line end, which newlineStep then reads, so the line is counted
    // and a top-level expression can still end there.
    lineComment(1);
    return ExprStep::Next;
}

// ---- members ----

// Attached to an operand: a field; else a member name.
XVParser_::ExprStep XVParser_::dotStep(const ExprByte& b) {
    // "a.b" becomes a, marker 52, b, with the name read by the next step. "[a .b]" has a blank
    // before the dot and gives two elements, and ".b" without an operand is a member name.
    if (!b.first && endsOperand(b.before)) return pushed(Operator::Infix, 52, 1);
    if (b.operand && white(b.before)) return juxtaposed(b);
    memberName();
    return ExprStep::Next;
}

// Attached to an operand: a field, "#" when a blank follows (a case value ends there instead);
// else the ':' of a conditional, or the end of a top-level expression without one.
XVParser_::ExprStep XVParser_::colonStep(const ExprByte& b) {
    if (!b.first && endsOperand(b.before) && !b.last && b.next != '{') {
        // The test precedes pushOperator() so that the ':' closing a case value stays unread.
        if (b.outer && b.e->endsAtColon && white(b.next)) return ExprStep::End;
        pushOperator(Operator::Infix, 52, 1);
        // The cursor has moved past the ':', so peek() now sees the byte after it. "a: " becomes
        // a, marker 52, "#".
        if (white(peek())) pushTerm(current(), cvar("#"));
        return ExprStep::Next;
    }
    // In "c ? a : b" the spaced '?' has raised selects, so the ':' is taken as operator 20. Inside
    // brackets it is taken without that test.
    if (b.outer && b.e->selects == 0) return ExprStep::End;
    return pushed(Operator::Infix, 20, 1);
}

// ---- operators ----

// "++" or "--": postfix attached to an operand, the end of a top-level one after a blank, else prefix.
XVParser_::ExprStep XVParser_::stepping(const ExprByte& b, uint16_t postfix, uint16_t prefix) {
    // "a++" takes the postfix code, while "a ++b" at top level ends after "a" with both signs
    // unread.
    if (b.operand && !white(b.before)) return pushed(Operator::Postfix, postfix, 2);
    if (b.operand && b.outer) return ExprStep::End;
    return pushed(Operator::Prefix, prefix, 2);
}

XVParser_::ExprStep XVParser_::plusStep(const ExprByte& b) {
    if (b.next == '+') return stepping(b, 40, 42);
    if (b.next == '=') return pushed(Operator::Infix, 22, 2);
    return pushed(Operator::Infix, 2, 1);
}

// '-' spaced after terms subtracts; without an operand before it negates or begins a number.
XVParser_::ExprStep XVParser_::minusStep(const ExprByte& b) {
    // The order of tests matters. "[1 - 2]" has a space after the sign and is one subtraction; "[1
    // -2]" has an operand before it and no space after, so it splits into two elements; after the
    // split the sign begins the number -2.
    if (b.next == '-') return stepping(b, 39, 41);
    if (b.next == '=') return pushed(Operator::Infix, 23, 2);
    if (b.next == ' ' && !b.e->terms.empty()) return pushed(Operator::Infix, 4, 1);
    if (b.operand) return juxtaposedStrict(b);
    if (!b.last && (detail::asciiIsDigit(b.next) || b.next == '.')) {
        // start stays on the sign so that decimalNumber() covers it, while the number token opens
        // behind the sign with length 0.
        const uint64_t start = pos_;
        ++pos_;
        token(numberToken, 0);
        pushTerm(b.e, decimalNumber(start));
        return ExprStep::Next;
    }
    return pushed(Operator::Prefix, 6, 1, false);
}

XVParser_::ExprStep XVParser_::starStep(const ExprByte& b) {
    if (b.next == '=') return pushed(Operator::Infix, 24, 2);
    // The byte after '*' decides, not the one before: "a * b" pushes infix 3, "*b" pushes prefix
    // 45.
    if (b.last || white(b.next)) return pushed(Operator::Infix, 3, 1);
    return pushed(Operator::Prefix, 45, 1);
}

// Comments, "/=", division after a blank, else the apply form.
XVParser_::ExprStep XVParser_::slashStep(const ExprByte& b) {
    // Comment openers come first, or "a // x" would be taken as a division because of the blank
    // before it. The last tests keep a '/' at the very end from pairing with a byte that is not
    // there.
    if (b.next == '/' && !b.last)
        lineComment(2);
    else if (b.next == '*' && !b.last)
        blockComment();
    else if (b.next == '=' && !b.last)
        pushOperator(Operator::Infix, 25, 2);
    else if (b.first || white(b.before))
        pushOperator(Operator::Infix, 5, 1);
    else
        applyForm();
    return ExprStep::Next;
}

XVParser_::ExprStep XVParser_::percentStep(const ExprByte& b) {
    if (b.next == '=' && !b.last) return pushed(Operator::Infix, 26, 2);
    if (!b.last && white(b.next)) return pushed(Operator::Infix, 8, 1);
    // With neither '=' nor a blank behind it, '%' is no operator: the expression ends and the byte
    // stays unread.
    return ExprStep::End;
}

XVParser_::ExprStep XVParser_::equalsStep(const ExprByte& b) {
    // The longer form goes first; otherwise "==" would become two markers of code 21.
    if (b.next == '=' && !b.last) return pushed(Operator::Infix, 13, 2);
    return pushed(Operator::Infix, 21, 1);
}

XVParser_::ExprStep XVParser_::bangStep(const ExprByte& b) {
    // Tested before the operand check, so "a != b" is one infix operator while "[a !b]" gives two
    // elements.
    if (b.next == '=' && !b.last) return pushed(Operator::Infix, 14, 2);
    if (b.operand) return juxtaposed(b);
    return pushed(Operator::Prefix, 7, 1);
}

XVParser_::ExprStep XVParser_::tildeStep(const ExprByte& b) {
    if (b.operand) return juxtaposed(b);
    return pushed(Operator::Prefix, 37, 1);
}

XVParser_::ExprStep XVParser_::ampersandStep(const ExprByte& b) {
    if (b.next == '&' && !b.last) {
        // A blank or the end of the text after "&&" makes it infix 15; "&&b" is prefix 51.
        if (pos_ + 2 >= size_ || white(at(pos_ + 2))) return pushed(Operator::Infix, 15, 2);
        return pushed(Operator::Prefix, 51, 2);
    }
    if (b.next == '=' && !b.last) return pushed(Operator::Infix, 29, 2);
    if (b.last || white(b.next)) return pushed(Operator::Infix, 35, 1);
    if (b.operand) return juxtaposed(b);
    return pushed(Operator::Prefix, 46, 1);
}

// "||", "|=", a spaced bitwise or, a field default after a member, else a pipe.
XVParser_::ExprStep XVParser_::barStep(const ExprByte& b) {
    if (b.next == '|' && !b.last) return pushed(Operator::Infix, 16, 2);
    if (b.next == '=' && !b.last) return pushed(Operator::Infix, 31, 2);
    const bool blankBefore = !b.first && white(b.before);
    // A line end after '|' counts as a blank only with a blank before it too: "a |" at a line end
    // is operator 34, "a|" there is not.
    const bool blankAfter =
        !b.last && (b.next == ' ' || b.next == '\t' || b.next == '\r' || (b.next == '\n' && blankBefore));
    if (blankBefore || blankAfter) return pushed(Operator::Infix, 34, 1);
    // Without blanks, an earlier field access decides: "a.b|c" pushes 54, while "a|c" is a pipe.
    if (b.e->members != 0) return pushed(Operator::Infix, 54, 1);
    return ExprStep::Pipe;
}

XVParser_::ExprStep XVParser_::caretStep(const ExprByte& b) {
    if (b.next == '=' && !b.last) return pushed(Operator::Infix, 30, 2);
    // A blank or text edge on either side gives 36, as in "a ^ b"; "a^b" gives 60.
    if (b.first || white(b.before) || b.last || white(b.next)) return pushed(Operator::Infix, 36, 1);
    return pushed(Operator::Infix, 60, 1);
}

XVParser_::ExprStep XVParser_::questionStep(const ExprByte& b) {
    // Only the spaced form is code 19 and raises selects, so after the unspaced "a?b" a later
    // spaced ':' is not taken for part of a conditional.
    if (b.first || white(b.before) || b.last || white(b.next)) return pushed(Operator::Infix, 19, 1);
    return pushed(Operator::Infix, 53, 1);
}

// '<' and '>' spaced before are comparisons and shifts; an unspaced '<' continues the token before
// it, an unspaced '>' at top level ends the expression.
XVParser_::ExprStep XVParser_::angleStep(const ExprByte& b) {
    const bool less = b.c == '<';
    // Inside brackets an unspaced '>' is still an operator, as in "(a>b)"; at top level it ends
    // the expression.
    if (b.first || white(b.before) || (!less && !b.outer)) {
        const AngleCodes& codes = less ? lessCodes : greaterCodes;
        // Longest form first: ">>=" gives 28, ">>" 33, ">=" 12 and ">" 10. A shorter test placed
        // earlier would split the longer forms.
        if (b.next == b.c && at(pos_ + 2) == '=' && pos_ + 2 < size_)
            return pushed(Operator::Infix, codes.shiftAssign, 3);
        if (b.next == b.c && !b.last) return pushed(Operator::Infix, codes.shift, 2);
        if (b.next == '=' && !b.last) return pushed(Operator::Infix, codes.orEqual, 2);
        return pushed(Operator::Infix, codes.alone, 1);
    }
    if (!less) return ExprStep::End;
    if (b.e->terms.empty()) error("parse error");
    // No marker is pushed: the '<' is added to the last token, so at least one term must exist.
    extendToken(1);
    return ExprStep::Next;
}

} // namespace vx
