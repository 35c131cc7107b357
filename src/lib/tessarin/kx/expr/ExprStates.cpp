// The parse states of the expression parser: items and their stamps, nested stacks, and the steps
// that turn a finished expression state back into a value and hand it to its container.
#include "kx/KXParser_.h"

namespace vx {

// True at the start and after an operator that still needs a right side: after `a +` but not after
// `a` or `a++`.
bool KXParser_::operandExpected(const Expr* state) noexcept {
    if (state->items.empty()) return true;
    const uint16_t code = OperatorDescriptor::codeOf(state->items.back());
    return code != OperatorCode::Operand && code != OperatorCode::PostDec && code != OperatorCode::PostInc;
}

KXParser_::Expr* KXParser_::topExpr() const noexcept {
    if (stack_.empty() || stack_.back()->kind != 1) return nullptr;
    return static_cast<Expr*>(stack_.back());
}

// Appends to the top state, which has to be an expression. The stamp goes to the target of a
// reference, not to the reference itself.
void KXParser_::pushItem(cvar&& value) {
    Expr* state = topExpr();
    if (!state) error("parse error");
    cvar& target = value.t_ == cvar::Reference ? *value.ref_ : value;
    if (target.t_ == cvar::None) {
        // For a None item fileId_ is only tested, never overwritten; the line is the sole stamp it
        // gets.
        if (target.fileId_ != 0) target.line_ = uint32_t(line_);
    } else if (kvonMode) {
        // KVON values get no stamp, but their nesting is bounded as soon as they arrive.
        checkDepth(target, 1);
    } else if (target.line_ == 0 && !lineComments) {
        // A line that is already set is kept, so a node built earlier keeps the line where it
        // began.
        target.line_ = uint32_t(line_);
        target.fileId_ = fileId;
    }
    state->items.push_back(std::move(value));
}

// The code and arity travel in a None value among the operands, where codeOf finds them again
// during reduction.
void KXParser_::pushOperator(OperatorCode::Code code, uint8_t arity, uint64_t length) {
    token(operatorToken, length);
    pushItem(OperatorDescriptor{cvar::None, arity, code, 0}.value());
}

// Follows the rules of pushItem for a node that is not pushed yet, with a line the caller may have
// saved before parsing further.
void KXParser_::stampNode(cvar& value, uint64_t line) const noexcept {
    cvar& target = value.t_ == cvar::Reference ? *value.ref_ : value;
    if (target.t_ == cvar::None || target.line_ != 0 || lineComments) return;
    target.line_ = uint32_t(line);
    target.fileId_ = fileId;
}

// Has to be paired with restoreStates; pairs may nest, since the stacks set aside form a stack
// themselves. The assignment gives the moved-from stack a definite empty state.
void KXParser_::saveStates() {
    savedStacks_.push_back(std::move(stack_));
    stack_ = Stack();
}

void KXParser_::restoreStates() {
    // A nested parse that returned early may leave states; they go back to their free lists.
    while (!stack_.empty())
        pop();
    Stack().swap(stack_);
    // With nothing set aside, the current stack simply stays empty.
    if (savedStacks_.empty()) return;
    stack_ = std::move(savedStacks_.back());
    savedStacks_.pop_back();
}

// Reduces the items to one operand, moves it out and pops the state, so the caller's pointer is no
// longer usable. An empty expression, or one left with a lone operator, is a parse error.
cvar KXParser_::takeValue(State* state) {
    Expr* e = static_cast<Expr*>(state);
    reduce_(e->items);
    if (e->items.size() != 1 || isOperatorItem(e->items[0])) error("parse error");
    cvar value = std::move(e->items[0]);
    e->items.clear();
    pop();
    return value;
}

// Variant for the expression that ends the parse: nothing may remain below it. In `f(1` the call
// state is still there when the text ends, which gives the EOF error.
cvar KXParser_::takeLastValue(State* state) {
    Expr* e = static_cast<Expr*>(state);
    reduce_(e->items);
    if (e->items.size() != 1 || isOperatorItem(e->items[0])) error("parse error");
    cvar value = std::move(e->items[0]);
    stack_.pop_back();
    destroy(state);
    if (!stack_.empty()) error("unexpected EOF");
    return value;
}

// Returns false and leaves both outputs untouched when no modifier was recorded.
bool KXParser_::takeModifiers_(Expr* state, uint8_t& flags, cstr& text) const {
    if (!modifierField(state, ModPresent)) return false;
    if (modifierField(state, ModQualifier)) flags |= 1;
    // The type-flag bits of `unsigned` and of a gpu address space, kept apart so that both survive.
    flags |= modifierField(state, ModAddressSpace);
    // The slots are filled from the front, so the first zero ends the text: "*", "&", zero gives
    // "*&", and a pack then makes it "*&...".
    for (unsigned i = 0; i < 3; ++i) {
        const char c = char(modifierField(state, ModFirst + i));
        if (!c) break;
        text += c;
    }
    if (modifierField(state, ModPack)) text += "...";
    return true;
}

// Settles "&" and "*" itself and leaves other bytes to attachedAfter.
bool KXParser_::attachedAfterStar(unsigned char c) noexcept {
    if (c == '&') return false;
    if (c == '*') return true;
    return attachedAfter(c);
}

cvar KXParser_::reduceValue_(State* state, bool last) {
    if (kvonMode) {
        cvar value = last ? takeLastValue(state) : takeValue(state);
        checkDepth(value, 1);
        return value;
    }
    Expr* e = static_cast<Expr*>(state);
    uint8_t flags = 0;
    cstr text;
    // The modifiers live in the state, so they have to be read before the value is taken, which
    // gives the state up.
    const bool modifiers = takeModifiers_(e, flags, text);
    const bool isVolatile = modifierField(e, ModVolatile) != 0;
    cvar value = last ? takeLastValue(state) : takeValue(state);
    if (modifiers) value = typeNode(std::move(value), flags, text, isVolatile);
    return typeQualifiers(std::move(value));
}

cvar KXParser_::reduceType(State* state) {
    return reduceValue_(state, false);
}

cvar KXParser_::reduceLastType(State* state) {
    return reduceValue_(state, true);
}

// Hands the finished value to the container below and leaves the caller's pointer on the new top
// state, because the old one is gone.
void KXParser_::reduceExpr(State*& state) {
    if (stack_.size() <= 1) error("parse error");
    cvar value = reduceType(state);
    state = stack_.back();
    switch (state->kind) {
    case 2: static_cast<ListState*>(state)->values.push_back(std::move(value)); break;
    case 3: {
        Map* map = static_cast<Map*>(state);
        // A repeated key replaces the earlier value. No new expression is pushed, so the map
        // itself is on top and handles the next byte.
        map->entries.insert_or_assign(map->key, std::move(value));
        return;
    }
    case 5: static_cast<CallState*>(state)->args.push_back(std::move(value)); break;
    case 7: static_cast<SetState*>(state)->elements.insert(std::move(value)); break;
    case 8: static_cast<TemplateArgsState*>(state)->args.push_back(std::move(value)); break;
    case 9: static_cast<BraceState*>(state)->items.push_back(std::move(value)); break;
    case 10: static_cast<ValueCallState*>(state)->args.push_back(std::move(value)); break;
    default: error("parse error");
    }
    // The other containers get an empty expression on top, ready for the next element.
    state = push<1>();
}

} // namespace vx
