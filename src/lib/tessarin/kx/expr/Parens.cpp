// Parentheses, calls, C-style casts and template argument lists: the states that "(" and "<" open
// and the nodes that ")" and ">" build from them.
#include "kx/KXParser_.h"

namespace vx {

namespace {

// A call of a name with one argument that is a node of its own, selected by the name's hash.
struct SpecialCall {
    cuint128 hash;
    const char* head;
};

template <size_t N> SpecialCall special(const char (&name)[N], const char* head) noexcept {
    return SpecialCall{cvar::cfunc::hashOf_(name, N - 1, 1), head};
}

const SpecialCall specialCalls[] = {
    special("typeid", "Typeid"),
    special("decltype", "DeclType"),
    // GNU's spelling of decltype.
    special("__decltype", "DeclType"),
    special("sizeof...", "SizeofPack"),
    special("noexcept", "Noexcept"),
    special("sizeof", "Sizeof"),
    special("alignof", "Alignof"),
    special("npe", "NPE"),
    special("np", "NP"),
};

const SpecialCall namedCasts[] = {
    special("static_cast", "StaticCast"),
    special("dynamic_cast", "DynamicCast"),
    special("reinterpret_cast", "ReinterpretCast"),
    special("const_cast", "ConstCast"),
};

// The special calls whose operand is one expression, in which a comma is the comma operator.
bool commaOperand(const cstr& name) noexcept {
    return name == "decltype" || name == "__decltype" || name == "sizeof" || name == "alignof" ||
           name == "noexcept" || name == "typeid";
}

template <size_t L> const char* specialHead(const SpecialCall (&table)[L], const cvar::cfunc& node) noexcept {
    for (const SpecialCall& s : table)
        if (s.hash == node.hash) return s.head;
    return nullptr;
}

cstr calleeName(const cvar& callee) {
    const cvar& v = callee.deref();
    if (v.t_ == cvar::Symbol) return v.sym_->name;
    return v.toString();
}

} // namespace

void KXParser_::pushIntoEnclosing_(cvar&& node) {
    Expr* state = topExpr();
    if (!state) error("parse error");
    state->items.push_back(std::move(node));
}

cvar KXParser_::nestedExpr_(const ExprCall& call, bool typeMode, bool host) {
    saveStates();
    cvar value = call.gpu && !host ? expr<true>(typeMode, false, false, false, false, false, false)
                                   : expr<false>(typeMode, false, false, false, false, false, false);
    restoreStates();
    return value;
}

bool KXParser_::openParen_(ExprCall& call, Expr* state) {
    const bool operatorNext = operatorExpected(state);
    if (call.constraint && topLevel() && operatorNext) return finish_(call);
    if (kvonMode && operatorNext) return endElement_(call);
    if ((!call.declarationHead || !topLevel()) && operatorNext && !kvonMode && !state->items.empty() &&
        abstractDeclarator()) {
        uint8_t flags = 0;
        cstr modifiers;
        takeModifiers_(state, flags, modifiers);
        cvar type =
            typeNode(std::move(state->items.back()), flags, modifiers, modifierField(state, ModVolatile));
        state->items.pop_back();
        state->modifiers = 0;
        cstr declared;
        saveStates();
        cvar declaredType = declarator(std::move(type), declared, true, true, nullptr, nullptr, nullptr);
        restoreStates();
        pushItem(std::move(declaredType));
        return false;
    }
    if (call.typeMode && topLevel()) return finish_(call);
    if (!state->items.empty() && operatorNext) {
        cvar& last = state->items.back();
        if (last.isFunc("Templated", 2)) {
            step();
            cvar templated = std::move(last);
            state->items.pop_back();
            const cvar::cfunc& node = templated.asFunction();
            CallState* callState = push<5>();
            callState->name = calleeName(node.args[0]);
            const cvar& targs = node.args[1].deref();
            if (targs.t_ == cvar::Vector) callState->templateArgs = *targs.v_;
            callState->templated = 1;
            push<1>();
            return false;
        }
        if (last.isMap()) {
            call.result = std::move(last);
            state->items.pop_back();
            return true;
        }
        step();
        cvar callee = std::move(last);
        state->items.pop_back();
        ValueCallState* valueCall = push<10>();
        valueCall->callee = std::move(callee);
        push<1>();
        return false;
    }
    step();
    push<4>();
    push<1>();
    return false;
}

void KXParser_::closeCall_(CallState* callState, cvar&& lastArgument, bool hasArgument) {
    if (hasArgument) callState->args.push_back(std::move(lastArgument));
    cvar::cfunc node(callState->name, std::move(callState->args));
    callState->args.clear();
    if (!kvonMode && !callState->templated && node.args.size() >= 2 && commaOperand(node.name)) {
        cvar operand = std::move(node.args[0]);
        for (size_t i = 1; i < node.args.size(); ++i)
            operand = cvar(cvar::cfunc("Comma", std::move(operand), std::move(node.args[i])));
        node = cvar::cfunc(node.name, std::move(operand));
    }
    cvar result;
    if (kvonMode) {
        result = cvar(std::move(node));
    } else if (!callState->templated) {
        if (const char* head = specialHead(specialCalls, node)) {
            result = cvar(cvar::cfunc(head, std::move(node.args[0])));
        } else {
            // After arguments blanks may stand before a trailing block; after empty parentheses the
            // block touches the ")".
            uint64_t p = pos_;
            while (hasArgument && p < size_ && (at(p) == ' ' || at(p) == '\t' || at(p) == '\r'))
                ++p;
            if (at(p) == '{') {
                advanceTo(p, false);
                result = cvar(callBlock(std::move(node)));
            } else if (!node.name.empty() && node.name[0] == '`') {
                node.name.erase(0, 1);
                node.rehash();
                result = cvar(cvar::cfunc("VFunc", std::move(node)));
            } else {
                result = cvar(cvar::cfunc("Call", std::move(node)));
            }
        }
    } else if (const char* head = specialHead(namedCasts, node)) {
        if (callState->templateArgs.size() != 1) error("invalid cast");
        result = cvar(cvar::cfunc(head, std::move(node.args[0]), std::move(callState->templateArgs[0])));
    } else {
        result = cvar(cvar::cfunc("TemplatedCall", std::move(node), std::move(callState->templateArgs)));
    }
    pop();
    pushIntoEnclosing_(std::move(result));
}

bool KXParser_::closeParen_(ExprCall& call, Expr* state) {
    if (topLevel()) return finish_(call);
    if (state->items.empty()) {
        closeEmptyParens_();
        return false;
    }
    // C's variadic ellipsis ends the parameters of a function type written as a call, `R(int, ...)`, also
    // right after a pack's expansion (`R(A......)`): it is the parameter lists' "Ellipsis", no fold.
    bool variadic = false;
    if (cvar::vector_t& items = state->items;
        !kvonMode && belowTop()->kind == 5 && items.back().isFunc("Expand", 0)) {
        if (items.size() == 1) {
            items.back() = cvar(cvar::cfunc("Ellipsis"));
        } else if (OperatorDescriptor::codeOf(items[items.size() - 2]) == OperatorCode::Expand) {
            items.pop_back();
            variadic = true;
        }
    }
    if (!kvonMode) fold(state, belowTop()->kind == 4);
    // Reduced before the ")": cv qualifiers after it belong to what the parentheses close.
    cvar value = reduceType(state);
    if (variadic) {
        static_cast<CallState*>(stack_.back())->args.push_back(std::move(value));
        value = cvar(cvar::cfunc("Ellipsis"));
    }
    step();
    State* top = stack_.back();
    switch (top->kind) {
    case 3: closeNamedArguments_(call, std::move(value)); return false;
    case 4:
        pop();
        if (kvonMode)
            pushIntoEnclosing_(std::move(value));
        else
            castDecision_(std::move(value));
        return false;
    case 5: closeCall_(static_cast<CallState*>(top), std::move(value), true); return false;
    case 10: {
        ValueCallState* valueCall = static_cast<ValueCallState*>(top);
        valueCall->args.push_back(std::move(value));
        cvar node(cvar::cfunc("ExprCall", std::move(valueCall->callee), std::move(valueCall->args)));
        valueCall->args.clear();
        pop();
        pushIntoEnclosing_(std::move(node));
        return false;
    }
    default: error("parse error");
    }
}

void KXParser_::closeEmptyParens_() {
    step();
    pop();
    State* top = stack_.back();
    if (top->kind == 10 && static_cast<ValueCallState*>(top)->args.empty()) {
        ValueCallState* valueCall = static_cast<ValueCallState*>(top);
        cvar node(cvar::cfunc("ExprCall", std::move(valueCall->callee), cvar::vector_t()));
        pop();
        pushIntoEnclosing_(std::move(node));
        return;
    }
    if (top->kind == 5 && (static_cast<CallState*>(top)->args.empty() || kvonMode)) {
        closeCall_(static_cast<CallState*>(top), cvar(), false);
        return;
    }
    error("parse error");
}

void KXParser_::closeNamedArguments_(ExprCall& call, cvar&& value) {
    const State* below = belowTop();
    if (!below || below->kind != 5) error("parse error");
    Map* map = static_cast<Map*>(stack_.back());
    map->entries.insert_or_assign(map->key, std::move(value));
    cvar mapValue(std::move(map->entries));
    map->entries.clear();
    pop();
    CallState* callState = static_cast<CallState*>(stack_.back());
    callState->args.push_back(std::move(mapValue));
    cvar::cfunc node(callState->name, std::move(callState->args));
    callState->args.clear();
    if (peek() == '{' && (detail::asciiIsUpper(static_cast<unsigned char>(node.name[0])) || isMap(false))) {
        // The map after named arguments is host code in both instances.
        node.push(nestedExpr_(call, false, true));
        node.rehash();
    }
    pop();
    pushIntoEnclosing_(cvar(cvar::cfunc("Call", std::move(node))));
}

// Whether an operand can start at `p`: after a parenthesized type, the text that makes it a cast.
bool KXParser_::castOperandAt_(uint64_t p) const {
    const unsigned char c = at(p);
    const unsigned char after = at(p + 1);
    return isNameStart(c) || c >= 0x80 || detail::asciiIsDigit(c) || c == '"' || c == '\'' || c == '$' ||
           c == '~' || (c == '!' && after != '=') ||
           ((c == '+' || c == '-') && p + 1 < size_ && !isSpace(after)) ||
           // `(T)::f()`: a parenthesized value is never qualified, so `::` opens a global name.
           (c == ':' && after == ':');
}

// Whether the group opened at `open` holds only fundamental type words, cv qualifiers and pointer or
// reference modifiers, and is itself a cast: an operand or another group follows it.
bool KXParser_::fundamentalCastAt_(uint64_t open) const {
    uint64_t p = open + 1;
    bool word = false;
    for (;;) {
        while (at(p) == ' ' || at(p) == '\t')
            ++p;
        if (at(p) == '*' || at(p) == '&') {
            ++p;
        } else if (isNameStart(at(p))) {
            const uint64_t end = identifierEnd(p);
            if (!fundamentalName(text(p, end))) return false;
            word = true;
            p = end;
        } else {
            break;
        }
    }
    if (!word || at(p) != ')') return false;
    ++p;
    while (at(p) == ' ' || at(p) == '\t')
        ++p;
    return at(p) == '(' || castOperandAt_(p);
}

void KXParser_::castDecision_(cvar&& value) {
    uint64_t p = pos_;
    while (at(p) == ' ' || at(p) == '\t' || at(p) == '\r')
        ++p;
    const unsigned char c = at(p);
    bool operandFollows = castOperandAt_(p);
    if ((c == '+' || c == '-') && at(p + 1) == c && insideMarkedRange(text_, p)) {
        uint64_t q = p + 2;
        while (isSpace(at(q)))
            ++q;
        const unsigned char d = at(q);
        if (q >= size_ || d == ')' || d == ',' || d == ';' || d == '<' || d == '=' || d == '>' || d == ']' ||
            d == '}')
            operandFollows = false;
    }
    const bool typeNode = value.isFunc("Type", 3);
    if (typeNode && (c == '&' || c == '*' || c == '+' || c == '-')) operandFollows = true;
    // A group that holds only a type is a cast also before `(`: `(char)(unsigned)~b`, `(int)(x)`; so
    // is a name before a cast to a fundamental type: `(byte)(unsigned char)b`.
    if (c == '(' &&
        (typeNode || (value.isSymbol() && (fundamentalName(value.sym_->name) || fundamentalCastAt_(p)))))
        operandFollows = true;
    if (operandFollows && (value.isSymbol() || typeNode)) {
        Expr* state = topExpr();
        if (!state) error("parse error");
        state->items.push_back(std::move(value));
        state->items.push_back(Cast.value());
        return;
    }
    if (value.isFunc("Fold", 3))
        pushIntoEnclosing_(std::move(value));
    else
        pushIntoEnclosing_(cvar(cvar::cfunc("Paren", std::move(value))));
}

void KXParser_::openTemplateArgs_() {
    Expr* state = topExpr();
    token(operatorToken, 1);
    // Only a name or another operand takes template arguments; an operator item (a `template` with no
    // name after it) would become part of the tree.
    if (state->items.empty() || isOperatorItem(state->items.back())) error("parse error");
    cvar tmpl = std::move(state->items.back());
    state->items.pop_back();
    TemplateArgsState* args = push<8>();
    args->tmpl = std::move(tmpl);
    push<1>();
}

void KXParser_::closeTemplateArgs_(Expr* state) {
    if (state->items.empty()) {
        token(operatorToken, 1);
        pop();
        if (!static_cast<TemplateArgsState*>(stack_.back())->args.empty())
            error("expected template argument after ','");
    } else {
        // The argument is reduced before the ">": cv qualifiers after it belong to the template-id.
        cvar value = reduceType(state);
        token(operatorToken, 1);
        static_cast<TemplateArgsState*>(stack_.back())->args.push_back(std::move(value));
    }
    TemplateArgsState* args = static_cast<TemplateArgsState*>(stack_.back());
    cvar node(cvar::cfunc("Templated", std::move(args->tmpl), std::move(args->args)));
    args->args.clear();
    pop();
    pushIntoEnclosing_(std::move(node));
}

} // namespace vx
