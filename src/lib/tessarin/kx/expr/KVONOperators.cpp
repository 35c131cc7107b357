// The operators of KVON expressions: a small precedence-climbing reduction with strict checks and
// bounded nesting, over the same codes and nodes as the dialect.
#include "kx/KXParser_.h"

#include <vx/KVONWriter.h>

namespace vx {

namespace {

// The codes of the KVON operator set; their precedences are those the KVON writer prints with.
constexpr OperatorCode::Code kvonCodes[] = {
    OperatorCode::Pow, OperatorCode::Neg, OperatorCode::Not,   OperatorCode::Mul, OperatorCode::Div,
    OperatorCode::Mod, OperatorCode::Add, OperatorCode::Sub,   OperatorCode::LT,  OperatorCode::GT,
    OperatorCode::LE,  OperatorCode::GE,  OperatorCode::EQ,    OperatorCode::NE,  OperatorCode::And,
    OperatorCode::Or,  OperatorCode::Set, OperatorCode::Yields};

// These codes may only stand where an operand is expected; the reduction rejects them between two
// operands.
bool prefixOnly(uint16_t code) noexcept {
    return code == OperatorCode::Neg || code == OperatorCode::Not;
}

} // namespace

// A smaller number binds tighter. The associativity is written only for a code of the KVON set;
// other codes end in the error.
int KXParser_::kvonPrecedence(unsigned int code, bool& leftAssociative) const {
    for (const OperatorCode::Code known : kvonCodes) {
        if (known == code) {
            unsigned char leftToRight = 0;
            const int precedence = operatorPrecedence(cstr(detail::operatorHead(code)), &leftToRight);
            leftAssociative = leftToRight != 0;
            return precedence;
        }
    }
    error("invalid KVON operator");
}

// Consumes items from the shared position and stops before an operator looser than the limit. The
// items are moved out, so the vector cannot be reduced again afterwards.
cvar KXParser_::reduceKVON(cvar::vector_t& items, unsigned long& position, int limit, unsigned long depth) {
    // Bounds the recursion itself, which long prefix or right-associative chains would otherwise
    // deepen without limit.
    if (depth >= cMaxKVONDepth) error("maximum KVON expression depth exceeded");
    if (position >= items.size()) error("expected KVON operand");
    cvar result = std::move(items[position++]);
    // A plain operand has code zero and skips this branch.
    if (const uint16_t code = OperatorDescriptor::codeOf(result)) {
        if (!prefixOnly(code)) error("expected KVON operand");
        bool left = false;
        const int precedence = kvonPrecedence(code, left);
        // The operand takes in operators that bind at least as tightly as the prefix; a looser one
        // is left to the loop below, which then applies it to the prefixed value.
        cvar operand = reduceKVON(items, position, precedence, depth + 1);
        result = func(code, std::move(operand));
        checkDepth(result, 1);
    }
    while (position < items.size()) {
        const uint16_t code = OperatorDescriptor::codeOf(items[position]);
        // Two operands in a row, as in `1 2`, end here.
        if (!code) error("expected KVON operator");
        if (prefixOnly(code)) error("expected binary KVON operator");
        bool left = false;
        const int precedence = kvonPrecedence(code, left);
        // A looser operator belongs to a caller further out.
        if (precedence > limit) return result;
        // Moves on only after the limit test, so a caller further out still finds the operator it
        // has to handle.
        ++position;
        // For a left-associative operator the lower limit stops the right side at an equal one, so
        // `a - b - c` groups as `(a - b) - c`. A right-associative one keeps its own limit and
        // groups as `a op (b op c)`.
        cvar right = reduceKVON(items, position, left ? precedence - 1 : precedence, depth + 1);
        result = func(code, std::move(result), std::move(right));
        // Each new node puts its operands one level deeper, so the result is measured again from
        // its root.
        checkDepth(result, 1);
    }
    return result;
}

// Callers pass 1 for the root and each level adds one, so a value exactly at the maximum passes
// and one level more fails.
void KXParser_::checkDepth(const cvar& value, unsigned long depth) const {
    if (depth > cMaxKVONDepth) error("maximum KVON value depth exceeded");
    const cvar& v = value.deref();
    switch (v.tag()) {
    case cvar::Vector:
        if (v.v_)
            for (const cvar& e : *v.v_)
                checkDepth(e, depth + 1);
        break;
    case cvar::Function:
        if (v.f_)
            for (const cvar& e : v.f_->args)
                checkDepth(e, depth + 1);
        break;
    // Only the values of a map are measured, not its keys.
    case cvar::Map:
        if (v.m_)
            for (const auto& entry : *v.m_)
                checkDepth(entry.second, depth + 1);
        break;
    case cvar::Set:
        if (v.set_)
            for (const cvar& e : *v.set_)
                checkDepth(e, depth + 1);
        break;
    default: break;
    }
}

} // namespace vx
