// The element-wise arithmetic of the script objects: one rule over the kinds of both operands,
// instantiated for each operation.
#include "objects/Elementwise.h"

namespace vx::rk {

namespace {

struct Addition {
    static constexpr const char* method = "Add";
    static constexpr bool joinsStrings = true;
    static int64_t integers(int64_t a, int64_t b) noexcept { return int64_t(uint64_t(a) + uint64_t(b)); }
    static double floats(double a, double b) noexcept { return a + b; }
};

struct Subtraction {
    static constexpr const char* method = "Sub";
    static constexpr bool joinsStrings = false;
    static int64_t integers(int64_t a, int64_t b) noexcept { return int64_t(uint64_t(a) - uint64_t(b)); }
    static double floats(double a, double b) noexcept { return a - b; }
};

struct Division {
    static constexpr const char* method = "Div";
    static constexpr bool joinsStrings = false;
    static int64_t integers(int64_t a, int64_t b) noexcept {
        if (b == 0) return 0;
        // The lowest integer over -1 has no quotient in range: negate with wrapping instead.
        if (b == -1) return int64_t(0 - uint64_t(a));
        return a / b;
    }
    static double floats(double a, double b) noexcept { return a / b; }
};

[[noreturn]] void invalidOperands() {
    throw CError("invalid operands");
}

// A vector of the same length as `items`, element i being `element(items[i], i)`.
template <class F> cvar mapped(const cvar::vector_t& items, F&& element) {
    cvar::vector_t out;
    out.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        out.push_back(element(items[i], i));
    return cvar(std::move(out));
}

// A number on the left of a vector: each element, references followed, must be a number or a vector.
template <class Op> cvar integerElement(int64_t i, const cvar& element) {
    const cvar& e = element.deref();
    switch (e.tag()) {
    case cvar::Vector:
        return mapped(e.asVector(), [i](const cvar& x, size_t) { return integerElement<Op>(i, x); });
    case cvar::Float: return cvar(Op::floats(double(i), e.d_));
    case cvar::Integer: return cvar(Op::integers(i, e.i_));
    default: throw CError("invalid operand");
    }
}

template <class Op> cvar floatElement(double f, const cvar& element) {
    const cvar& e = element.deref();
    switch (e.tag()) {
    case cvar::Vector:
        return mapped(e.asVector(), [f](const cvar& x, size_t) { return floatElement<Op>(f, x); });
    case cvar::Float: return cvar(Op::floats(f, e.d_));
    case cvar::Integer: return cvar(Op::floats(f, double(e.i_)));
    default: throw CError("invalid operand");
    }
}

bool isNumber(uint8_t tag) noexcept {
    return tag == cvar::Integer || tag == cvar::Float;
}

// The object's own answer to the operation's method with b, one reference level of b looked through.
template <class Op> cvar objectAnswer(const cvar& a, const cvar& b) {
    const cvar held(a);
    const cvar& operand = b.tag() == cvar::Reference ? *b.ref_ : b;
    const cvar::cfunc node(Op::method, operand);
    return held.obj_->call(node);
}

template <class Op> cvar elementwise(const cvar& a, const cvar& b) {
    const uint8_t left = a.tag(), right = b.tag();
    if (left == cvar::Object) {
        const cvar& tested = right == cvar::Reference ? *b.ref_ : b;
        if (tested.tag() == cvar::None) invalidOperands();
        return objectAnswer<Op>(a, b);
    }
    switch (left) {
    case cvar::None:
        if (right == cvar::None || isNumber(right) || right == cvar::Reference) return cvar::none();
        invalidOperands();
    case cvar::Integer:
    case cvar::Float:
        switch (right) {
        case cvar::None: return cvar::none();
        case cvar::Integer:
            return left == cvar::Integer ? cvar(Op::integers(a.i_, b.i_))
                                         : cvar(Op::floats(a.d_, double(b.i_)));
        case cvar::Float: return cvar(Op::floats(left == cvar::Integer ? double(a.i_) : a.d_, b.d_));
        case cvar::Vector:
            if (left == cvar::Integer)
                return mapped(b.asVector(),
                              [&](const cvar& e, size_t) { return integerElement<Op>(a.i_, e); });
            return mapped(b.asVector(), [&](const cvar& e, size_t) { return floatElement<Op>(a.d_, e); });
        case cvar::Reference: return elementwise<Op>(a, *b.ref_);
        default: invalidOperands();
        }
    case cvar::String:
        if (!Op::joinsStrings || right != cvar::String) invalidOperands();
        return cvar(cstr(static_cast<const cstr&>(a) + static_cast<const cstr&>(b)));
    case cvar::Vector:
        switch (right) {
        case cvar::Integer:
        case cvar::Float:
            return mapped(a.asVector(), [&](const cvar& e, size_t) { return elementwise<Op>(e, b); });
        case cvar::Vector: {
            const cvar::vector_t& others = b.asVector();
            // Every position of the left needs an element of the right; none beyond it is read.
            if (others.size() < a.asVector().size()) invalidOperands();
            return mapped(a.asVector(),
                          [&](const cvar& e, size_t i) { return elementwise<Op>(e, others[i]); });
        }
        case cvar::Reference: return elementwise<Op>(a, *b.ref_);
        default: invalidOperands();
        }
    case cvar::Reference:
        switch (right) {
        case cvar::None: return cvar::none();
        case cvar::Integer:
        case cvar::Float:
        case cvar::Vector:
        case cvar::Object: return elementwise<Op>(*a.ref_, b);
        case cvar::Reference: return elementwise<Op>(*a.ref_, *b.ref_);
        default: invalidOperands();
        }
    default: invalidOperands();
    }
}

} // namespace

cvar elementwiseAdd(const cvar& a, const cvar& b) {
    return elementwise<Addition>(a, b);
}

cvar dataSub(const cvar& a, const cvar& b) {
    return elementwise<Subtraction>(a, b);
}

cvar dataDiv(const cvar& a, const cvar& b) {
    return elementwise<Division>(a, b);
}

} // namespace vx::rk
