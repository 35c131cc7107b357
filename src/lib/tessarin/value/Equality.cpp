// Deep equality of values: numbers by value across integer and float, text by bytes across string
// and symbol, containers element by element, objects through their own "EQ" and "NE".
#include "value/CompareKinds.h"

#include <cstring>

namespace vx {

namespace {

using detail::kindPair;

// Pairs of vectors or nodes whose comparison is still to come, one list for a whole comparison: a
// tree of any depth is compared in bounded stack.
using Pending = CVector<std::pair<const cvar*, const cvar*>>;

bool equalValue(const cvar& x, const cvar& y, Pending& pending);

bool nests(const cvar& v) noexcept {
    const uint8_t t = v.deref().t_;
    return t == cvar::Vector || t == cvar::Function;
}

// Elements that are vectors or nodes on both sides wait on `pending`; the others are compared at once.
bool sameElements(const cvar::vector_t& a, const cvar::vector_t& b, Pending& pending) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (nests(a[i]) && nests(b[i]))
            pending.emplace_back(&a[i], &b[i]);
        else if (!equalValue(a[i], b[i], pending))
            return false;
    }
    return true;
}

bool sameMaps(const cvar::map_t* a, const cvar::map_t* b, Pending& pending) {
    const size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
    if (na != nb) return false;
    if (na == 0) return true;
    // Maps built alike hold their keys in the same order: walked side by side, equal keys at every
    // step make equal key sets, and no key is hashed. From the first difference of keys on, each
    // remaining key is looked up.
    auto ia = a->begin(), ib = b->begin();
    for (; ia != a->end(); ++ia, ++ib) {
        if (ia->first != ib->first) break;
        if (!equalValue(ia->second, ib->second, pending)) return false;
    }
    for (; ia != a->end(); ++ia) {
        const auto found = b->find(ia->first);
        if (found == b->end() || !equalValue(ia->second, found->second, pending)) return false;
    }
    return true;
}

bool sameSets(const cvar::set_t* a, const cvar::set_t* b, Pending& pending) {
    const size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
    if (na != nb) return false;
    if (na == 0) return true;
    for (const cvar& member : *a) {
        const auto found = b->find(member);
        if (found == b->end() || !equalValue(member, *found, pending)) return false;
    }
    return true;
}

// Buffers and packed values hold the same bytes, owned or viewed: equality never needs an owning
// buffer, unlike the ordering.
bool sameBytes(const cvar& a, const cvar& b) {
    const uint64_t n = a.buf_->size();
    if (n != b.buf_->size()) return false;
    if (n == 0) return true;
    const uint8_t* pa = a.buf_->data();
    const uint8_t* pb = b.buf_->data();
    return pa && pb && std::memcmp(pa, pb, n) == 0;
}

// The kind-pair table, for two dereferenced values neither of which is none or an object; the
// elements of vectors and nodes may be left on `pending`.
bool sameValue(const cvar& a, const cvar& b, Pending& pending) {
    switch (kindPair(a.t_, b.t_)) {
    case kindPair(cvar::Null, cvar::Null): return true;
    case kindPair(cvar::Bool, cvar::Bool): return a.b_ == b.b_;
    case kindPair(cvar::Integer, cvar::Integer): return a.i_ == b.i_;
    case kindPair(cvar::Integer, cvar::Float):
    case kindPair(cvar::Float, cvar::Integer):
    case kindPair(cvar::Float, cvar::Float): return detail::compareNumbers(a, b) == 0;
    case kindPair(cvar::String, cvar::String):
    case kindPair(cvar::String, cvar::Symbol):
    case kindPair(cvar::Symbol, cvar::String):
    case kindPair(cvar::Symbol, cvar::Symbol): return detail::textOf(a) == detail::textOf(b);
    case kindPair(cvar::Vector, cvar::Vector):
        return sameElements(detail::elementsOf(a.v_), detail::elementsOf(b.v_), pending);
    case kindPair(cvar::Function, cvar::Function): {
        const cvar::cfunc& x = detail::nodeOf(a.f_);
        const cvar::cfunc& y = detail::nodeOf(b.f_);
        return x.name == y.name && sameElements(x.args, y.args, pending);
    }
    case kindPair(cvar::Map, cvar::Map): return sameMaps(a.m_, b.m_, pending);
    case kindPair(cvar::Set, cvar::Set): return sameSets(a.set_, b.set_, pending);
    case kindPair(cvar::Buffer, cvar::Buffer):
    case kindPair(cvar::Packed, cvar::Packed): return sameBytes(a, b);
    case kindPair(cvar::Pointer, cvar::Pointer): return a.p_ == b.p_;
    default: return false;
    }
}

// Equality of any two values; the elements of containers are compared here too, without passing
// through the translating entry point at every level.
bool equalValue(const cvar& x, const cvar& y, Pending& pending) {
    const cvar& a = x.deref();
    const cvar& b = y.deref();
    if (a.t_ == cvar::None) return b.t_ == cvar::None;
    if (a.t_ == cvar::Object) return b.t_ != cvar::None && detail::askObject(a, "EQ", b);
    if (b.t_ == cvar::Object) return detail::askObject(b, "EQ", a);
    return sameValue(a, b, pending);
}

// The pairs left on the list, and those they leave in turn.
bool drain(Pending& pending) {
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (!equalValue(*a, *b, pending)) return false;
    }
    return true;
}

bool equalValues(const cvar& x, const cvar& y) {
    Pending pending;
    return equalValue(x, y, pending) && drain(pending);
}

} // namespace

bool operator==(const cvar& x, const cvar& y) {
    try {
        return equalValues(x, y);
    } catch (...) {
        translateCurrentException();
    }
}

// None is unequal only to the kinds it stands below; with the others it is incomparable.
bool operator!=(const cvar& x, const cvar& y) {
    try {
        const cvar& a = x.deref();
        const cvar& b = y.deref();
        if (a.t_ == cvar::None) return detail::noneBelow(b.t_);
        if (a.t_ == cvar::Object) return b.t_ != cvar::None && detail::askObject(a, "NE", b);
        if (b.t_ == cvar::None) return detail::noneBelow(a.t_);
        if (b.t_ == cvar::Object) return detail::askObject(b, "NE", a);
        Pending pending;
        return !(sameValue(a, b, pending) && drain(pending));
    } catch (...) {
        translateCurrentException();
    }
}

bool operator==(const cvar::cfunc& a, const cvar::cfunc& b) {
    try {
        Pending pending;
        return a.name == b.name && sameElements(a.args, b.args, pending) && drain(pending);
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
