// Square brackets and braces (subscripts, KVON lists and sets, type shorthands, braced initializers,
// map literals), the pipe forms, the comprehension form and the slash call.
#include "kx/KXParser_.h"

namespace vx {

namespace {

// False for an empty expression, so callers need no separate check before looking at the last
// item.
bool lastIsSymbol(const KXParser_::Expr* state) noexcept {
    return !state->items.empty() && state->items.back().isSymbol();
}

} // namespace

cvar KXParser_::templatedShorthand(const char* container, cvar::vector_t&& types) {
    return cvar(cvar::cfunc("Templated", cvar::csym(cstr(container)), std::move(types)));
}

// Decides whether `[` starts a list, an index, attributes, a lambda or a type shorthand. Lists and
// indexes push a container state with an expression state on top, which closeBracket_ later takes
// apart. True is returned once call.result is set, and finish_ gives its own answer; the other
// paths go on parsing.
bool KXParser_::openBracket_(ExprCall& call, Expr* state) {
    const bool operatorNext = operatorExpected(state);
    if (kvonMode || inMapState()) {
        // Blanks separate list elements here, so `[a [1]]` holds two elements while `[a[1]]` holds
        // one index. The bracket is not consumed, so it is met again as the start of the next
        // element.
        if (isSpace(prev()) && operatorNext && pos_ != 0) {
            closeElement_();
            return false;
        }
        step();
        if (operatorNext) {
            cvar target = std::move(state->items.back());
            state->items.pop_back();
            IndexState* index = push<6>();
            index->target = std::move(target);
        } else {
            push<2>();
        }
        push<1>();
        return false;
    }
    if ((call.typeMode || call.declarationHead) && topLevel() && at(pos_ + 1) == '[' && operatorNext) {
        cvar type = reduceLastType(state);
        call.result = cvar(cvar::cfunc("AttributedType", std::move(type), cvar(attributeSeq())));
        return true;
    }
    // The bracket stays unread, so array bounds after a declaration head are left to the caller.
    if (call.declarationHead && topLevel() && operatorNext) return finish_(call);
    step();
    if (operandExpected(state) && isLambda()) {
        // The lambda is parsed by this same parser, so the current states are set aside and
        // brought back before its node is pushed.
        saveStates();
        cvar lambda(lambdaDef());
        restoreStates();
        pushItem(std::move(lambda));
        return false;
    }
    if (!state->items.empty() && OperatorDescriptor::codeOf(state->items.back()) != OperatorCode::Yields) {
        cvar::vector_t& items = state->items;
        // The index applies to the whole chain and not just its last name. Items a, Property, b,
        // Property, c fold to Property(a, b), Property, c and then to Property(Property(a, b), c),
        // which becomes the target.
        while (items.size() > 2 && OperatorDescriptor::codeOf(items[1]) == OperatorCode::Property) {
            cvar node(cvar::cfunc("Property", std::move(items[0]), std::move(items[2])));
            items.erase(items.begin(), items.begin() + 2);
            items[0] = std::move(node);
        }
        uint8_t flags = 0;
        cstr modifiers;
        // Pointer characters and qualifiers read so far belong to the target, so they are folded
        // into it and then cleared; otherwise they would also apply to the finished index node.
        if (takeModifiers_(state, flags, modifiers))
            items.back() =
                typeNode(std::move(items.back()), flags, modifiers, modifierField(state, ModVolatile));
        state->modifiers = 0;
        cvar target = std::move(items.back());
        items.pop_back();
        IndexState* index = push<6>();
        index->target = std::move(target);
        push<1>();
        return false;
    }
    // Reached with no operand before the bracket or right after Yields: `[int]` becomes
    // Templated(CVector, int).
    cvar type = nestedExpr_(call, true);
    expect(']');
    pushItem(templatedShorthand("CVector", cvar::vector_t{std::move(type)}));
    return false;
}

// At top level the bracket belongs to whoever started this expression and is left to finish_.
// Otherwise the state under the expression tells whether an index or a list ends here.
bool KXParser_::closeBracket_(ExprCall& call, Expr* state) {
    if (topLevel()) return finish_(call);
    step();
    // Nothing was read since the last separator or the opening bracket. The empty expression is
    // dropped, which leaves the container on top.
    if (state->items.empty()) {
        pop();
        State* top = stack_.back();
        // In a type or a template argument, an empty index is an array type of unknown bound, as in
        // `unique_ptr<T[]>`.
        const bool typeContext =
            call.typeMode || (stack_.size() >= 3 && stack_[stack_.size() - 3]->kind == 8);
        if (top->kind == 6 && !kvonMode && typeContext) {
            cvar node(
                cvar::cfunc("ArrayType", std::move(static_cast<IndexState*>(top)->target), cvar::none()));
            pop();
            pushIntoEnclosing_(std::move(node));
            return false;
        }
        // An empty index is an error outside the array case above. An empty last element is
        // accepted only in KVON mode, though `[]` itself is fine in both.
        if (top->kind != 2 || (!kvonMode && !static_cast<ListState*>(top)->values.empty()))
            error("parse error");
        cvar list(std::move(static_cast<ListState*>(top)->values));
        pop();
        pushIntoEnclosing_(std::move(list));
        return false;
    }
    const State* below = belowTop();
    if (below && below->kind == 6) {
        // takeValue also removes the expression state, so the back of the stack is then the index
        // state.
        cvar index = takeValue(state);
        IndexState* indexState = static_cast<IndexState*>(stack_.back());
        cvar node(cvar::cfunc("Idx", std::move(indexState->target), std::move(index)));
        pop();
        pushIntoEnclosing_(std::move(node));
        return false;
    }
    if (below && below->kind == 2) {
        cvar element = takeValue(state);
        ListState* list = static_cast<ListState*>(stack_.back());
        list->values.push_back(std::move(element));
        cvar values(std::move(list->values));
        list->values.clear();
        pop();
        pushIntoEnclosing_(std::move(values));
        return false;
    }
    error("parse error");
}

// Tells a brace that ends the expression from one that opens a map, a set, a type shorthand or an
// initializer. The order of the tests matters, because the last case takes whatever is left.
bool KXParser_::openBrace_(ExprCall& call, Expr* state) {
    const bool operatorNext = operatorExpected(state);
    // After a complete operand the brace belongs to what follows the expression. In an initializer
    // an operand that may be a type is the exception, since `T{...}` continues it.
    if ((call.initializer || call.constraint) && topLevel() && operatorNext &&
        (call.constraint || !typeCandidate(state->items.back())))
        return finish_(call);
    if (kvonMode || inMapState()) {
        if (operatorNext) {
            closeElement_();
            return false;
        }
        step();
        // `{|` opens a set, which gets an expression state for its first element; a map is pushed
        // alone, with no expression on top yet.
        if (peek() == '|') {
            step();
            push<7>();
            push<1>();
        } else {
            push<3>();
        }
        return false;
    }
    const State* below = belowTop();
    // Inside a braced initializer, a brace after a finished value that is no symbol starts the
    // next element. After a symbol it falls through and initializes that type.
    if (below && below->kind == 9 && !lastIsSymbol(state) && operatorNext) {
        closeElement_();
        return false;
    }
    // In a type, `{K: V}` stands for CHashMap and `{K}` for CHashSet; a brace after a finished
    // type ends it.
    if (call.typeMode && topLevel()) {
        if (!state->items.empty() && OperatorDescriptor::codeOf(state->items.back()) != OperatorCode::Yields)
            return finish_(call);
        step();
        cvar key = nestedExpr_(call, true);
        while (isSpace(peek())) {
            // Newlines skipped by hand have to be counted by hand, or later nodes would get the
            // wrong line.
            if (peek() == '\n') ++line_;
            ++pos_;
        }
        if (peek() == ':') {
            step();
            cvar value = nestedExpr_(call, true);
            while (isSpace(peek())) {
                if (peek() == '\n') ++line_;
                ++pos_;
            }
            expect('}');
            pushItem(templatedShorthand("CHashMap", cvar::vector_t{std::move(key), std::move(value)}));
        } else {
            expect('}');
            pushItem(templatedShorthand("CHashSet", cvar::vector_t{std::move(key)}));
        }
        return false;
    }
    // A brace after a symbol normally initializes it, so isMap is not asked there unless the
    // expression begins with New or Forge, whose name may be followed by a map.
    const uint16_t first = state->items.empty() ? 0 : OperatorDescriptor::codeOf(state->items.front());
    if ((state->items.empty() || !lastIsSymbol(state) || first == OperatorCode::New ||
         first == OperatorCode::Forge) &&
        isMap(false)) {
        step();
        push<3>();
        return false;
    }
    step();
    push<9>();
    push<1>();
    return false;
}

// With exactly an operator and a name before it, the map becomes the argument of the created
// object: New, Box and a map give New(Call(Box(map))). In other cases it is pushed as an ordinary
// value.
void KXParser_::pushMapValue_(cvar&& map) {
    Expr* state = topExpr();
    if (!state) error("parse error");
    cvar::vector_t& items = state->items;
    if (items.size() == 2) {
        const uint16_t code = OperatorDescriptor::codeOf(items[0]);
        if (code == OperatorCode::New || code == OperatorCode::Forge) {
            // `name` refers into `items`, so the node has to be complete before the items are
            // cleared.
            const cvar::csym& name = items[1];
            cvar node(cvar::cfunc(code == OperatorCode::New ? "New" : "Forge",
                                  cvar::cfunc("Call", cvar::cfunc(name.name, std::move(map)))));
            items.clear();
            items.push_back(std::move(node));
            return;
        }
    }
    items.push_back(std::move(map));
}

// The state below the current expression selects the kind of value to finish. Each case takes the
// contents out before popping the state that owns them.
bool KXParser_::closeBrace_(ExprCall& call, Expr* state) {
    if (topLevel()) return finish_(call);
    step();
    State* below = belowTop();
    switch (below ? below->kind : 0) {
    case 9: {
        // An empty expression, as in `{}`, adds no element and is only removed.
        if (state->items.empty())
            pop();
        else
            static_cast<BraceState*>(below)->items.push_back(takeValue(state));
        BraceState* brace = static_cast<BraceState*>(stack_.back());
        checkInitializer(brace->items);
        cvar init(cvar::cfunc("Initializer", cvar(std::move(brace->items))));
        brace->items.clear();
        pop();
        Expr* top = topExpr();
        if (!top) error("parse error");
        // With an operand before it, the list initializes that type: `Box{1}` gives TypeInit(Box,
        // Initializer). After an operator or at the start the Initializer stands alone.
        if (!top->items.empty() && !isOperatorItem(top->items.back())) {
            cvar operand = std::move(top->items.back());
            top->items.back() = cvar(cvar::cfunc("TypeInit", std::move(operand), std::move(init)));
        } else {
            top->items.push_back(std::move(init));
        }
        return false;
    }
    case 7: {
        if (state->items.empty())
            pop();
        else
            static_cast<SetState*>(below)->elements.insert(takeValue(state));
        // Elements are held in a set, so equal ones collapse into one.
        SetState* set = static_cast<SetState*>(stack_.back());
        cvar value(std::move(set->elements));
        set->elements.clear();
        pop();
        pushIntoEnclosing_(std::move(value));
        return false;
    }
    case 3: {
        Map* map = static_cast<Map*>(below);
        cvar value = takeValue(state);
        // Stores the last pending entry; for a repeated key the later value wins.
        map->entries.insert_or_assign(map->key, std::move(value));
        cvar mapValue(std::move(map->entries));
        map->entries.clear();
        pop();
        pushMapValue_(std::move(mapValue));
        return false;
    }
    default: error("parse error");
    }
}

// Turns `name/value` into a call of the name with one argument: a word, a number, or a string. A
// braced value may follow as a further argument or stand as the only one.
void KXParser_::slashCall_(ExprCall& call, Expr* state) {
    token(operatorToken, 1);
    if (state->items.empty() || !state->items.back().isSymbol()) error("parse error");
    const cstr name = static_cast<const cvar::csym&>(state->items.back()).name;
    // Read before the arguments, so a braced value over several lines does not shift the line of
    // the call.
    const uint64_t line = line_;
    cvar::vector_t args;
    const unsigned char c = peek();
    if (isNameStart(c) || c >= 0x80) {
        token(wordToken, 0);
        args.push_back(cvar(cvar::csym(this->name<false>(false))));
    } else if (c == '-' || detail::asciiIsDigit(c)) {
        // The number is kept as a symbol with its exact spelling, minus sign included: `f/-12`
        // passes the symbol -12 and not an integer.
        const uint64_t start = pos_;
        token(numberToken, 1);
        while (nameByteAt(pos_))
            extendToken(1);
        args.push_back(cvar(cvar::csym(textSince(start))));
    } else if (c == '"') {
        token(stringToken, 1);
        CVector<uint32_t> lines;
        cstr text = quotedText(&lines);
        if (hasInterpolates(text)) {
            // The pieces of an interpolated string have to reduce to a single value, because they
            // form one argument.
            cvar::vector_t items = interpolate(text, lines);
            reduce_(items);
            if (items.size() != 1) error("parse error");
            args.push_back(std::move(items[0]));
        } else {
            args.push_back(cvar(std::move(text)));
        }
    }
    // The braced value of a slash call is host code in both instances.
    if (peek() == '{') args.push_back(nestedExpr_(call, false, true));
    cvar node(cvar::cfunc("Call", cvar::cfunc(name, std::move(args))));
    stampNode(node, line);
    state->items.back() = std::move(node);
}

bool KXParser_::comprehension_(ExprCall& call, Expr* state, uint64_t start, bool ranged) {
    (void)start;
    token(keywordToken, ranged ? 4 : 3);
    step();
    // Separate statements fix the reading order; as arguments of one call the two parses could run
    // in either order.
    cvar first = nestedExpr_(call, false);
    cvar second = nestedExpr_(call, false);
    // The item before the keyword is already complete, and the loop node takes its place in the
    // expression, with the item as first argument.
    cvar item = std::move(state->items.back());
    state->items.back() = cvar(cvar::cfunc(ranged ? "RangeForExpr" : "ForExpr", std::move(item),
                                           std::move(first), std::move(second)));
    return false;
}

} // namespace vx
