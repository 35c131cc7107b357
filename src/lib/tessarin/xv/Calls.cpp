// Calls: named calls with positional or named arguments, expression calls, groups, the trailing
// brace argument, and the check of parameter lists.
#include "xv/XVParser_.h"

namespace vx {

void XVParser_::openCall(cstr&& name) {
    const bool named = isMap(true);
    ++pos_;
    CallState* call = push<CallKind>();
    call->name = std::move(name);
    if (named)
        push<MapKind>();
    else
        push<ExprKind>();
}

cvar XVParser_::braceForm() {
    return nested([this] { return expr(); });
}

// At ')' with an expression state on top.
bool XVParser_::closeParen() {
    ExprState* e = current();
    State* below = stack_[stack_.size() - 2];
    const bool empty = e->terms.empty();
    switch (below->kind) {
    case GroupKind: {
        if (empty) error("parse error");
        cvar value = reduceAndPop();
        pop();
        ++pos_;
        pushTerm(current(), std::move(value));
        return false;
    }
    case CallKind: {
        CallState* call = static_cast<CallState*>(below);
        if (empty && !call->args.empty()) error("parse error");
        if (empty)
            pop();
        else
            call->args.push_back(reduceAndPop());
        cvar::vector_t args = std::move(call->args);
        const cstr name = call->name;
        pop();
        ++pos_;
        return closeCall(std::move(args), name, false);
    }
    case ExprCallKind: {
        ExprCallState* call = static_cast<ExprCallState*>(below);
        if (empty && !call->args.empty()) error("parse error");
        if (empty)
            pop();
        else
            call->args.push_back(reduceAndPop());
        cvar callee = std::move(call->callee);
        cvar args(std::move(call->args));
        pop();
        ++pos_;
        pushTerm(current(), xvNode("ExprCall", std::move(callee), std::move(args)));
        return false;
    }
    case MapKind: {
        if (empty) error("parse error");
        MapState* map = static_cast<MapState*>(below);
        cvar value = reduceAndPop();
        map->entries[map->key] = std::move(value);
        return closeNamedCall();
    }
    default: error("parse error");
    }
}

// At ')' with the map state of named arguments on top.
bool XVParser_::closeNamedCall() {
    MapState* map = static_cast<MapState*>(stack_.back());
    if (stack_.size() < 2 || stack_[stack_.size() - 2]->kind != CallKind) error("parse error");
    if (pos_ > 0 && at(pos_ - 1) == ',') error("parse error");
    cvar entries(std::move(map->entries));
    pop();
    CallState* call = static_cast<CallState*>(stack_.back());
    const cstr name = call->name;
    pop();
    ++pos_;
    cvar::vector_t args;
    args.push_back(std::move(entries));
    return closeCall(std::move(args), name, true);
}

// Builds the call whose ')' was just passed and pushes it; true when the expression ends here.
bool XVParser_::closeCall(cvar::vector_t&& args, const cstr& name, bool namedArguments) {
    const bool backtick = !name.empty() && name[0] == '`';
    const bool brace = peek() == '{' && !atEnd();
    if (args.empty()) {
        if (backtick) {
            pushTerm(current(), xvNode("VFunc", cvar(cvar::cfunc(name.substr(1), cvar::vector_t()))));
            return false;
        }
        cvar::cfunc node(name, cvar::vector_t());
        if (brace) {
            node.args.push_back(braceForm());
            node.rehash();
        }
        pushTerm(current(), xvNode("Call", cvar(std::move(node))));
        return false;
    }
    if (namedArguments) {
        cvar::cfunc node(name, std::move(args));
        if (brace && (detail::asciiIsUpper(static_cast<unsigned char>(name[0])) || isMap(false))) {
            node.args.push_back(braceForm());
            node.rehash();
        }
        pushTerm(current(), xvNode("Call", cvar(std::move(node))));
        return false;
    }
    if ((name == "np" || name == "npe") && args.size() == 1) {
        pushTerm(current(), xvNode(name == "np" ? "NP" : "NPE", std::move(args[0])));
        return false;
    }
    if (brace) {
        cvar::cfunc node(name, std::move(args));
        node.args.push_back(braceForm());
        node.rehash();
        pushTerm(current(), xvNode("Call", cvar(std::move(node))));
        return false;
    }
    if (backtick) {
        pushTerm(current(), xvNode("VFunc", cvar(cvar::cfunc(name.substr(1), std::move(args)))));
        return false;
    }
    pushTerm(current(), xvNode("Call", cvar(cvar::cfunc(name, std::move(args)))));
    if (peek() == ' ' && !atEnd()) {
        uint64_t p = pos_;
        while (p < size_ && isBlank(at(p)))
            ++p;
        const unsigned char c = at(p);
        if (p < size_ && (c == '"' || c == '%' || c == '[' || c == '{')) {
            if (topLevel()) return true;
            nextElement();
        }
    }
    return false;
}

void XVParser_::checkParameters(const cvar::vector_t& params) const {
    CHashSet<cstr> seen;
    bool defaults = false;
    for (const cvar& param : params) {
        const bool withDefault = param.isFunc("Set", 2);
        const cvar& name = withDefault ? param.asFunction().args[0] : param;
        if (!name.isSymbol()) error("expected parameter name");
        const cstr& text = name.deref().sym_->name;
        if (!seen.insert(text).second) error("duplicate parameter: " + text);
        if (defaults && !withDefault) error("default value required");
        defaults = defaults || withDefault;
    }
}

} // namespace vx
