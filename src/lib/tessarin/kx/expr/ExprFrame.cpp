// The expression parser's frame: one loop over an explicit stack of parse states, each turn one
// dispatch on the kind of the top state and the byte at the position.
#include "kx/KXParser_.h"

namespace vx {

namespace {

// Pops, to their free lists, the states that a call pushed above the depth it started at.
struct StateUnwind {
    KXParser_& parser;
    size_t base;
    KXParser_::Stack& stack;
    bool armed = true;
    ~StateUnwind() {
        if (!armed) return;
        while (stack.size() > base)
            parser.pop();
    }
};

// True when a line that begins at `c` (its first non-blank byte) can only continue the expression
// before it: an operator that takes a left operand and starts no operand or statement ("?", "<<",
// ">>", "&&", "||"), or a ":" that is not "::" while a "?" of the items awaits its ":".
bool continuesOperator(const unsigned char* c, const KXParser_::Expr& state) {
    if (c[0] == '?') return true;
    if ((c[0] == '<' || c[0] == '>' || c[0] == '&' || c[0] == '|') && c[1] == c[0] && c[2] != '=' &&
        c[2] != c[0])
        return true;
    if (c[0] != ':' || c[1] == ':') return false;
    int open = 0;
    for (const cvar& item : state.items) {
        const uint16_t code = OperatorDescriptor::codeOf(item);
        open += code == OperatorCode::Select ? 1 : code == OperatorCode::Colon ? -1 : 0;
    }
    return open > 0;
}

} // namespace

template <bool Gpu>
cvar KXParser_::expr(bool typeMode, bool commaOperator, bool condition, bool declarationHead,
                     bool initializer, bool constraint, bool operandOnly) {
    ExprCall call;
    call.typeMode = typeMode;
    call.commaOperator = commaOperator;
    call.condition = condition;
    call.declarationHead = declarationHead;
    call.initializer = initializer;
    call.constraint = constraint;
    call.operandOnly = operandOnly;
    call.gpu = Gpu;
    const size_t base = stack_.size();
    push<1>();
    // An early return (a map before "(", a reference type inside brackets) leaves states above the
    // entry depth; they are unwound so that the stack is the caller's again. A failure leaves them
    // to the parse entry, which releases every state.
    StateUnwind unwind{*this, base, stack_};
    try {
        while (!exprStep_(call)) {
        }
    } catch (...) {
        unwind.armed = false;
        throw;
    }
    return std::move(call.result);
}
template cvar KXParser_::expr<false>(bool, bool, bool, bool, bool, bool, bool);
template cvar KXParser_::expr<true>(bool, bool, bool, bool, bool, bool, bool);

bool KXParser_::exprStep_(ExprCall& call) {
    State* top = stack_.back();
    if (call.operandOnly && topLevel() && top->kind == 1) {
        Expr* e = static_cast<Expr*>(top);
        if (!e->items.empty() && operatorExpected(e)) {
            switch (peek()) {
            case '!':
            case '%':
            case '+':
            case '-':
            case '/':
            case '=':
            case '>':
            case '?':
            case '^':
            case '|': return finish_(call);
            case '<':
                if (!templateAhead(pos_, call.typeMode, nullptr)) return finish_(call);
                break;
            default: break;
            }
        }
    }
    unsigned char c = peek();
    if (!kvonMode && c >= 0x80) c = 0x80;
    switch (top->kind) {
    case 1: return exprByte_(call, static_cast<Expr*>(top), c);
    case 3: return mapByte_(static_cast<Map*>(top), c);
    default: noHandler_();
    }
}

bool KXParser_::exprByte_(ExprCall& call, Expr* state, unsigned char c) {
    switch (c) {
    case 0:
    case ';': return finish_(call);
    case '\t':
    case '\r':
    case ' ': step(); return false;
    case '\n': return newline_(call, state);
    case '"': return doubleQuote_(call, state);
    case '\'': return singleQuote_(call, state);
    case '$': return dollar_(call, state);
    case '#': return hash_(call, state);
    case '`': return backquote_(call, state);
    case '.': return dot_(call, state);
    case '~': return tilde_(call, state);
    case '+': return plus_(call, state);
    case '-': return minus_(call, state);
    case '*': return star_(call, state);
    case '/': return slash_(call, state);
    case '%': return percent_(call, state);
    case '&': return ampersand_(call, state);
    case '!': return bang_(call, state);
    case '=': return equal_(call, state);
    case '<': return less_(call, state);
    case '>': return greater_(call, state);
    case '^': return caret_(call, state);
    case '|': return bar_(call, state);
    case '?': return question_(call, state);
    case ',': return comma_(call, state);
    case ':': return colon_(call, state);
    case '(': return openParen_(call, state);
    case ')': return closeParen_(call, state);
    case '[': return openBracket_(call, state);
    case ']': return closeBracket_(call, state);
    case '{': return openBrace_(call, state);
    case '}': return closeBrace_(call, state);
    default: break;
    }
    if (detail::asciiIsDigit(c)) return digits_(call, state);
    // In KVON mode a byte of 0x80 or more is no word start: it has no handler.
    if (isNameStart(c) || (c == 0x80 && !kvonMode)) return word_(call, state);
    noHandler_();
}

bool KXParser_::finish_(ExprCall& call) {
    call.result = reduceLastType(stack_.back());
    return true;
}

bool KXParser_::endElement_(ExprCall& call) {
    if (topLevel()) return finish_(call);
    closeElement_();
    return false;
}

void KXParser_::closeElement_() {
    State* state = stack_.back();
    reduceExpr(state);
}

bool KXParser_::newline_(ExprCall& call, Expr* state) {
    const bool afterComment = call.lineComment;
    call.lineComment = false;
    if (!topLevel() || operandExpected(state)) {
        ++line_;
        ++pos_;
        return false;
    }
    if (!afterComment) {
        uint64_t next = pos_ + 1;
        while (isSpace(at(next)))
            ++next;
        bool continues = at(next) == '"';
        if (!continues && !kvonMode) {
            uint64_t lineStart = pos_ + 1;
            while (isBlank(at(lineStart)))
                ++lineStart;
            continues = (!call.condition && !lineMode && memberAhead(pos_ + 1)) ||
                        templateAhead(lineStart, call.typeMode, nullptr) ||
                        (state->items.back().isFunc("Templated", 2) && at(lineStart) == '(');
            if (!continues) {
                const unsigned char ahead[3] = {at(lineStart), at(lineStart + 1), at(lineStart + 2)};
                continues = continuesOperator(ahead, *state);
            }
        }
        if (continues) {
            ++line_;
            ++pos_;
            return false;
        }
    }
    return finish_(call);
}

void KXParser_::noHandler_() const {
    if (!kvonMode && !quiet) debug();
    error("parse error");
}

} // namespace vx
