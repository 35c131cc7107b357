// The element-wise addition rule of the script objects.
#include "script/ElementwiseAdd.h"

namespace vx::rk {

namespace {

[[noreturn]] void invalidOperands() {
    throw CError("invalid operands");
}

// Adding as unsigned makes overflow wrap instead of being undefined: INT64_MAX plus 1 gives
// INT64_MIN.
int64_t wrappingSum(int64_t a, int64_t b) noexcept {
    return int64_t(uint64_t(a) + uint64_t(b));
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
cvar integerElement(int64_t i, const cvar& element) {
    // Nested vectors recurse and keep their shape: 2 with [1, [0.5]] gives [3, [2.5]]. Any other
    // kind of element, none included, throws and abandons the whole sum.
    const cvar& e = element.deref();
    switch (e.tag()) {
    case cvar::Vector:
        return mapped(e.asVector(), [i](const cvar& x, size_t) { return integerElement(i, x); });
    case cvar::Float: return cvar(e.d_ + double(i));
    case cvar::Integer: return cvar(wrappingSum(i, e.i_));
    default: throw CError("invalid operand");
    }
}

cvar floatElement(double f, const cvar& element) {
    const cvar& e = element.deref();
    switch (e.tag()) {
    case cvar::Vector: return mapped(e.asVector(), [f](const cvar& x, size_t) { return floatElement(f, x); });
    case cvar::Float: return cvar(f + e.d_);
    case cvar::Integer: return cvar(f + double(e.i_));
    default: throw CError("invalid operand");
    }
}

bool isNumber(uint8_t tag) noexcept {
    return tag == cvar::Integer || tag == cvar::Float;
}

// The object's own answer to "Add" with b, one reference level of b looked through.
cvar objectAdd(const cvar& a, const cvar& b) {
    const cvar held(a);
    const cvar& operand = b.tag() == cvar::Reference ? *b.ref_ : b;
    const cvar::cfunc node("Add", operand);
    return held.obj_->call(node);
}

} // namespace

// Dispatches on the left tag, then on the right. With a vector on the left, each element comes
// back through this function; with a number on the left, integerElement or floatElement takes the
// elements and is stricter: [none] + 1 gives [none], while 1 + [none] throws.
cvar elementwiseAdd(const cvar& a, const cvar& b) {
    const uint8_t left = a.tag(), right = b.tag();
    if (left == cvar::Object) {
        // None is refused both directly and behind one reference, before the object's Add is
        // called.
        const cvar& tested = right == cvar::Reference ? *b.ref_ : b;
        if (tested.tag() == cvar::None) invalidOperands();
        return objectAdd(a, b);
    }
    switch (left) {
    case cvar::None:
        // A reference on the right is not followed here, so the result is none whatever it refers
        // to.
        if (right == cvar::None || isNumber(right) || right == cvar::Reference) return cvar::none();
        invalidOperands();
    case cvar::Integer:
    case cvar::Float:
        switch (right) {
        case cvar::None: return cvar::none();
        case cvar::Integer:
            // Two integers stay an integer and wrap; one float operand makes the sum a double, so
            // 1 + 2.5 is 3.5.
            return left == cvar::Integer ? cvar(wrappingSum(a.i_, b.i_)) : cvar(a.d_ + double(b.i_));
        case cvar::Float: return cvar((left == cvar::Integer ? double(a.i_) : a.d_) + b.d_);
        case cvar::Vector:
            if (left == cvar::Integer)
                return mapped(b.asVector(), [&](const cvar& e, size_t) { return integerElement(a.i_, e); });
            return mapped(b.asVector(), [&](const cvar& e, size_t) { return floatElement(a.d_, e); });
        case cvar::Reference: return elementwiseAdd(a, *b.ref_);
        default: invalidOperands();
        }
    case cvar::String:
        // A reference on the right is refused here even if it leads to a string, whereas two
        // references to strings are both followed below and concatenate.
        if (right != cvar::String) invalidOperands();
        return cvar(cstr(static_cast<const cstr&>(a) + static_cast<const cstr&>(b)));
    case cvar::Vector:
        switch (right) {
        case cvar::Integer:
        case cvar::Float:
            return mapped(a.asVector(), [&](const cvar& e, size_t) { return elementwiseAdd(e, b); });
        case cvar::Vector: {
            const cvar::vector_t& others = b.asVector();
            // Every position of the left needs an element of the right; none beyond it is read.
            if (others.size() < a.asVector().size()) invalidOperands();
            // The result takes the left's length: [1, 2] + [10, 20, 30] gives [11, 22].
            return mapped(a.asVector(),
                          [&](const cvar& e, size_t i) { return elementwiseAdd(e, others[i]); });
        }
        case cvar::Reference: return elementwiseAdd(a, *b.ref_);
        default: invalidOperands();
        }
    case cvar::Reference:
        switch (right) {
        case cvar::None: return cvar::none();
        case cvar::Integer:
        case cvar::Float:
        case cvar::Vector:
        case cvar::Object: return elementwiseAdd(*a.ref_, b);
        // One level comes off both sides at once, and later calls finish a longer chain: a
        // reference to a reference to 1, plus a reference to 2, becomes a reference to 1 plus 2,
        // then 3.
        case cvar::Reference: return elementwiseAdd(*a.ref_, *b.ref_);
        default: invalidOperands();
        }
    default: invalidOperands();
    }
}

} // namespace vx::rk
