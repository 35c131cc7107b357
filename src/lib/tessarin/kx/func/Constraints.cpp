// Requires clauses: the constraint after `requires` must be a conjunction or disjunction of primary
// expressions, as in C++20.
#include <string_view>

#include "kx/KXParser_.h"

namespace vx {

namespace {

// Any arity.
constexpr uint64_t anyArity = ~uint64_t(0);

struct PrimaryForm {
    const char* head;
    uint64_t arity;
};

// The nodes that stand as one operand of a constraint; values that are no node always do.
constexpr PrimaryForm primaryForms[] = {
    {"Paren", 1},         // a parenthesized expression, whatever it holds
    {"Requires", 2},      // a requires expression
    {"Templated", 2},     // a template name with arguments: a concept applied to types
    {"Scope", 2},         // a qualified name
    {"Fold", 3},          // a fold expression
    {"Lambda", anyArity}, // a lambda
    {"Number", 1},        // the literal nodes
    {"Char", 1},          {"CharacterLiteral", 1}, {"StringLiteral", 1},
};

bool primaryOperand(const cvar& e) {
    const cvar& v = e.deref();
    if (!v.isFunction()) return true;
    for (const PrimaryForm& form : primaryForms)
        if (v.isFunc(form.head) && (form.arity == anyArity || v.f_->args.size() == form.arity)) return true;
    return false;
}

bool logicalChain(const cvar& e) {
    return e.isFunc("And", 2) || e.isFunc("Or", 2);
}

} // namespace

bool KXParser_::primaryConstraint(const cvar& e) {
    // The && and || chains are walked with a work list: a long left-nested chain costs no stack.
    CVector<const cvar*> pending;
    pending.push_back(&e);
    while (!pending.empty()) {
        const cvar& v = pending.back()->deref();
        pending.pop_back();
        if (logicalChain(v)) {
            pending.push_back(&v.f_->args[1]);
            pending.push_back(&v.f_->args[0]);
        } else if (!primaryOperand(v)) {
            return false;
        }
    }
    return true;
}

cvar KXParser_::constraintExpr() {
    skip();
    cvar constraint = expr<false>(false, false, false, false, false, true, false);
    if (!primaryConstraint(constraint)) error("parenthesize a non-primary expression in a requires clause");
    if (constraint.isFunc("Paren", 1)) {
        cvar inner = std::move(constraint.deref().f_->args[0]);
        return inner;
    }
    return constraint;
}

} // namespace vx
