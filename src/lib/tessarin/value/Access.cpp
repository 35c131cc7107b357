// Typed access: how a value answers when it is asked to be a truth value, a number, a string, a
// container, a buffer, a pointer or an object.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "value/Translated.h"
#include "vx/cvar.h"

namespace vx {

namespace {

// The "#" entry that a tagged record converts through. A missing entry fails as the standard map
// lookup does, with the same text on every platform.
const cvar& hashEntry(const cvar& map) {
    if (map.m_) {
        auto it = map.m_->find(cstr("#"));
        if (it != map.m_->end()) return it->second;
    }
    throw std::out_of_range("unordered_map::at: key not found");
}

// ---- numeric conversions ----
//
// target            | from an integer            | from a float
// unsigned 64-bit   | its 64 bits                | toward zero, clamped to [0, 2^64-1], NaN 0
// signed 64-bit     | unchanged                  | toward zero, clamped to [-2^63, 2^63-1], NaN 0
// unsigned 32-bit   | low 32 bits                | toward zero, clamped to [0, 2^32-1], NaN 0
// signed 32-bit     | low 32 bits, signed        | toward zero, clamped to [-2^31, 2^31-1], NaN 0
// 16- and 8-bit     | low bits (signed or not)   | as signed 32-bit first, then its low bits
// float, double     | nearest                    | nearest (a float may overflow to infinity)
//
// FloatStage names the integer type a float is clamped to before it is cut to the target.
template <class T> struct FloatStage { using type = T; };
template <> struct FloatStage<unsigned short> { using type = int32_t; };
template <> struct FloatStage<short> { using type = int32_t; };
template <> struct FloatStage<unsigned char> { using type = int32_t; };
template <> struct FloatStage<signed char> { using type = int32_t; };

// Truncates toward zero and saturates at the limits of I; NaN gives 0.
template <class I> I clampedTruncation(double d) {
    using limits = std::numeric_limits<I>;
    // Both bounds are powers of two, so they are exact doubles.
    constexpr double lowest = double(limits::min());
    constexpr double pastMax = double(limits::max() / 2 + 1) * 2.0;
    if (std::isnan(d)) return 0;
    if (d <= lowest) return limits::min();
    if (d >= pastMax) return limits::max();
    return I(d);
}

template <class T> T fromInteger(int64_t i) {
    // Integral targets keep the low bits (modular since C++20); floating ones take the nearest value.
    return T(i);
}

template <class T> T fromFloat(double d) {
    if constexpr (std::is_floating_point_v<T>)
        return T(d);
    else
        return T(clampedTruncation<typename FloatStage<T>::type>(d));
}

template <class T> T toNumber(const cvar& start) {
    const cvar* v = &start.deref();
    for (;;) {
        switch (v->t_) {
        case cvar::Bool: return T(v->b_ ? 1 : 0);
        case cvar::Integer: return fromInteger<T>(v->i_);
        case cvar::Float: return fromFloat<T>(v->d_);
        case cvar::Map: v = &hashEntry(*v).deref(); break;
        case cvar::Object: {
            const cvar answer = v->call(cvar::cfunc("Numeric"));
            return toNumber<T>(answer);
        }
        default: throw CError("var holds a non-numeric");
        }
    }
}

template <class T> T numeric(const cvar& v) {
    try {
        return toNumber<T>(v);
    } catch (...) {
        translateCurrentException();
    }
}

bool toBool(const cvar& start) {
    const cvar* v = &start.deref();
    for (;;) {
        switch (v->t_) {
        case cvar::None:
        case cvar::Null: return false;
        case cvar::Bool: return v->b_;
        case cvar::Integer: return v->i_ != 0;
        case cvar::Pointer: return v->p_ != nullptr;
        case cvar::Buffer: return true;
        case cvar::Map: v = &hashEntry(*v).deref(); break;
        case cvar::Object: {
            const cvar answer = v->call(cvar::cfunc("Bool"));
            return toBool(answer);
        }
        default: throw CError("var holds a non-boolean");
        }
    }
}

// ---- accessors that return a reference into the payload ----

// One accessor: its refusal, whether a map answers with its "#" entry, and the method an object is
// asked (null: objects are refused).
struct AccessRule {
    const char* message;
    bool readsHash;
    const char* method;
};

constexpr AccessRule stringRule{"var holds a non-string", true, "String"};
constexpr AccessRule symbolRule{"var holds a non-symbol", true, "Symbol"};
constexpr AccessRule vectorRule{"var holds a non-vector", true, "Vector"};
constexpr AccessRule functionRule{"var holds a non-function", true, "Function"};
constexpr AccessRule mapRule{"var holds a non-map", false, "Map"};
constexpr AccessRule setRule{"var holds a non-set", true, "Set"};
constexpr AccessRule bufferRule{"var holds a non-buffer", true, nullptr};

// Follows references, "#" entries and object answers until `answer` accepts the value (returns a
// non-null pointer into its payload), or refuses with the rule's message.
template <class Answer> auto access(const cvar& start, const AccessRule& rule, Answer answer) {
    try {
        const cvar* v = &start;
        for (;;) {
            v = &v->deref();
            if (auto* found = answer(*v)) return found;
            if (v->t_ == cvar::Map && rule.readsHash)
                v = &hashEntry(*v);
            else if (v->t_ == cvar::Object && rule.method)
                v = &v->objectRef_(cvar::cfunc(rule.method));
            else
                throw CError(rule.message);
        }
    } catch (...) {
        translateCurrentException();
    }
}

const cvar::vector_t* vectorOf(const cvar& v) {
    if (v.t_ == cvar::Vector) return v.v_;
    if (v.t_ == cvar::Function) return &v.f_->args;
    return nullptr;
}

const cvar::vector_t& elementsOf(const cvar& v) {
    return *access(v, vectorRule, [](const cvar& x) { return vectorOf(x); });
}

// The vector or node arguments in place, without the "#" entry or an object (element ranges).
cvar::vector_t& directElements(const cvar& start) {
    const cvar& v = start.deref();
    if (v.t_ == cvar::Vector) return *v.v_;
    if (v.t_ == cvar::Function) return v.f_->args;
    throw CError("var holds a non-vector");
}

} // namespace

bool cvar::convertBool_() const {
    try {
        return toBool(*this);
    } catch (...) {
        translateCurrentException();
    }
}

template <class T> T cvar::convertNumber_() const {
    return numeric<T>(*this);
}

template unsigned long long cvar::convertNumber_<unsigned long long>() const;
template unsigned long cvar::convertNumber_<unsigned long>() const;
template long long cvar::convertNumber_<long long>() const;
template long cvar::convertNumber_<long>() const;
template unsigned int cvar::convertNumber_<unsigned int>() const;
template int cvar::convertNumber_<int>() const;
template unsigned short cvar::convertNumber_<unsigned short>() const;
template short cvar::convertNumber_<short>() const;
template unsigned char cvar::convertNumber_<unsigned char>() const;
template signed char cvar::convertNumber_<signed char>() const;
template float cvar::convertNumber_<float>() const;
template double cvar::convertNumber_<double>() const;

cvar::operator const cstr&() const {
    return *access(*this, stringRule, [](const cvar& v) -> const cstr* {
        switch (v.t_) {
        case String: return v.s_;
        case Symbol: return &v.sym_->name;
        case Function: return &v.f_->name;
        default: return nullptr;
        }
    });
}

cvar::operator const csym&() const {
    return *access(*this, symbolRule, [](const cvar& v) { return v.t_ == Symbol ? v.sym_ : nullptr; });
}

cvar::operator const vector_t&() const {
    return elementsOf(*this);
}

cvar::operator const map_t&() const {
    return *access(*this, mapRule, [](const cvar& v) { return v.t_ == Map ? v.m_ : nullptr; });
}

const cvar::vector_t& cvar::asVector() const {
    return elementsOf(*this);
}

cvar::vector_t& cvar::asVector() {
    // The payload lives on the heap; the const form only finds it.
    return const_cast<vector_t&>(std::as_const(*this).asVector());
}

const cvar::map_t& cvar::asMap() const {
    return static_cast<const map_t&>(*this);
}

const cvar::cfunc& cvar::asFunction() const {
    return *access(*this, functionRule, [](const cvar& v) { return v.t_ == Function ? v.f_ : nullptr; });
}

cvar::cfunc& cvar::asFunction() {
    return const_cast<cfunc&>(std::as_const(*this).asFunction());
}

const cvar::set_t& cvar::asSet() const {
    return *access(*this, setRule, [](const cvar& v) { return v.t_ == Set ? v.set_ : nullptr; });
}

const CBuffer& cvar::asBuffer() const {
    return *access(*this, bufferRule,
                   [](const cvar& v) { return v.t_ == Buffer || v.t_ == Packed ? v.buf_ : nullptr; });
}

void* cvar::asPointer() const {
    const cvar& v = deref();
    if (v.t_ != Pointer) throw CError("var holds a non-pointer");
    return v.p_;
}

cvar::CObject* cvar::asObject() const {
    const cvar& v = deref();
    if (v.t_ != Object) throw CError("var holds a non-object");
    return v.obj_;
}

cvar* cvar::elementsBegin() const {
    return directElements(*this).data();
}

cvar* cvar::elementsEnd() const {
    vector_t& elements = directElements(*this);
    return elements.data() + elements.size();
}

cstr cvar::asText() const {
    try {
        const cvar& v = deref();
        if (v.t_ == Symbol) return v.sym_->name;
        if (v.t_ == String) return *v.s_;
        return v.toString();
    } catch (...) {
        translateCurrentException();
    }
}

cvar& cvar::operator[](uint64_t position) const {
    try {
        const cvar& v = deref();
        vector_t* elements = nullptr;
        switch (v.t_) {
        case Vector: elements = v.v_; break;
        case Function: elements = &v.f_->args; break;
        case Object: return v.objectRef_(cfunc("Idx", cvar(position)));
        default: throw CError("invalid operand");
        }
        // Callers keep the position in range; one past it would read outside the payload.
        if (position >= elements->size()) throw std::out_of_range("vector");
        return (*elements)[position];
    } catch (...) {
        translateCurrentException();
    }
}

namespace {

// The one way of pushing: `element` is already the target's own copy.
cvar& pushElement(cvar& target, cvar&& element) {
    try {
        cvar& v = target.deref();
        switch (v.t_) {
        case cvar::Null: v = cvar::vector_t(std::move(element)); break;
        case cvar::Vector: v.v_->push_back(std::move(element)); break;
        case cvar::Function: v.f_->args.push_back(std::move(element)); break;
        case cvar::Set: v.set_->insert(std::move(element)); break;
        case cvar::Object: v.call(cvar::cfunc("Push", std::move(element))); break;
        default: throw CError("var contains a non-vector");
        }
        return v;
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace

cvar& cvar::push(cfunc&& node) {
    return pushElement(*this, rk::translated([&] { return cvar(std::move(node)); }));
}

cvar& cvar::push(const cvar& element) {
    return pushElement(*this, rk::translated([&] { return cvar(element); }));
}

cvar& cvar::push(cvar&& element) {
    return pushElement(*this, std::move(element));
}

cvar& cvar::objectRef_(const cfunc& method) const {
    try {
        const cvar answer = call(method);
        if (answer.t_ != Reference) throw CError("object method must return a reference: " + method.name);
        return *answer.ref_;
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
