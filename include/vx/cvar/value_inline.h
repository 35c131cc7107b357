// Inline lifetime operations of the value, the element conversions and the container additions.
#pragma once

#include "vx/cvar/value.h"

namespace vx {

// Operator markers of the expression parser: kind none with a 16-bit operator code.
struct cOperatorMarker {
    uint16_t code;
    uint32_t line = 0;
    // In byte 1: 0 binary, 2 prefix, 4 postfix.
    uint8_t arity = 0;
    cvar value() const noexcept {
        cvar v = cvar::none();
        v.zero_ = arity;
        v.fileId_ = code;
        v.line_ = line;
        return v;
    }
};
namespace detail {
inline cvar toValueArg(cOperatorMarker m) noexcept {
    return m.value();
}
template <> struct IsValueArg<cOperatorMarker> : std::true_type {};
} // namespace detail

inline cvar::cvar(const cvar& other) : h_(other.h_), i_(0) {
    try {
        copyPayload_(other);
    } catch (...) {
        h_ = Null;
        translateCurrentException();
    }
}

inline cvar::cvar(cvar&& other) noexcept : h_(other.h_), i_(other.i_) {
    if (t_ < Bool || t_ > LastTag) i_ = 0;
    other.h_ = Null;
}

inline cvar& cvar::operator=(cvar&& other) noexcept {
    if (this == &other) return *this;
    const uint64_t h = other.h_;
    const int64_t payload = other.i_;
    other.h_ = Null;
    release_();
    h_ = h;
    i_ = payload;
    return *this;
}

inline cvar& cvar::operator=(const cvar& other) {
    if (this == &other) return *this;
    cvar tmp(other);
    return *this = std::move(tmp);
}

inline cvar::cvar(CObject* object) noexcept : h_(Object), obj_(object) {
    object->count_.fetch_add(1, std::memory_order_acq_rel);
}

inline void cvar::release_() noexcept {
    switch (t_) {
    case String: dropBox_(s_); break;
    case Symbol: dropBox_(sym_); break;
    case Vector:
    case Function:
    case Map:
    case Set: releaseContainer_(0); break;
    case Buffer:
    case Packed: delete buf_; break;
    case Object:
        if (obj_->count_.fetch_sub(1, std::memory_order_acq_rel) == 1 && obj_->releaseLast()) delete obj_;
        break;
    default: break;
    }
}

inline void cvar::copyPayload_(const cvar& o) {
    switch (o.t_) {
    case Bool:
        i_ = 0;
        b_ = o.b_;
        break;
    case Integer:
    case Float:
    case Reference:
    case Pointer: i_ = o.i_; break;
    case String: s_ = o.s_ ? copyString_(*o.s_) : nullptr; break;
    case Symbol: sym_ = o.sym_ ? makeBox_<csym>(*o.sym_) : nullptr; break;
    case Vector:
    case Function:
        i_ = 0;
        copyTree_(o);
        break;
    case Map: m_ = o.m_ ? allocate_(*o.m_) : nullptr; break;
    case Buffer:
    case Packed: buf_ = new CBuffer(*o.buf_); break;
    case Set: set_ = o.set_ ? makeBox_<set_t>(*o.set_) : nullptr; break;
    case Object:
        obj_ = o.obj_;
        obj_->count_.fetch_add(1, std::memory_order_acq_rel);
        break;
    default: i_ = 0; break;
    }
}

inline cvar& cvar::at(const cstr& key) {
    return const_cast<cvar&>(static_cast<const cvar&>(*this).at(key));
}

inline const cvar& cvar::at(const cstr& key) const {
    if (t_ == Map) {
        const auto it = m_->find(key);
        if (it != m_->end()) return it->second;
    }
    return lookup_(key);
}

template <size_t N> bool cvar::isFunc(const char (&name)[N], uint64_t arity) const noexcept {
    const cvar& v = deref();
    // The arity is the seed as given: a node of 16 or more arguments is matched with all ones.
    return v.t_ == Function && v.f_ && v.f_->hash == cMurmurHash3(name, N - 1, arity);
}

inline bool cvar::isFunc(const char* name) const noexcept {
    const cvar& v = deref();
    return v.t_ == Function && v.f_ && v.f_->name == name;
}

template <size_t N> bool cvar::isSym(const char (&name)[N]) const noexcept {
    const cvar& v = deref();
    return v.t_ == Symbol && v.sym_ && v.sym_->hash == cMurmurHash3(name, N - 1, cSymbolSeed);
}

namespace detail {
inline cvar toValueArg(cstr&& s) {
    return cvar(std::move(s));
}
inline cvar toValueArg(const cstr& s) {
    return cvar(s);
}
inline cvar toValueArg(const char* s) {
    return cvar(s);
}
inline cvar toValueArg(cvar::csym&& y) {
    return cvar(std::move(y));
}
inline cvar toValueArg(cvar::cfunc&& f) {
    return cvar(std::move(f));
}
inline cvar toValueArg(cvar::vector_t&& v) {
    return cvar(std::move(v));
}
inline cvar toValueArg(cvar::set_t&& s) {
    return cvar(std::move(s));
}
inline cvar toValueArg(cvar::map_t&& m) {
    return cvar(std::move(m));
}
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) cvar toValueArg(I n)
noexcept {
    return cvar(int64_t(n));
}
template <class B>
requires std::is_same_v<B, bool> cvar toValueArg(B b)
noexcept {
    return cvar(b);
}
} // namespace detail

template <class T, class Alloc> template <class... Xs> void CVector<T, Alloc>::appendValues(Xs&&... xs) {
    try {
        this->reserve(sizeof...(Xs));
        (this->emplace_back(detail::toValueArg(std::forward<Xs>(xs))), ...);
    } catch (...) {
        translateCurrentException();
    }
}

template <class T, class Alloc> template <class X> CVector<T, Alloc>& CVector<T, Alloc>::push(X&& x) {
    try {
        if constexpr (std::is_same_v<T, cvar> && !std::is_same_v<std::remove_cvref_t<X>, cvar>)
            this->emplace_back(detail::toValueArg(std::forward<X>(x)));
        else
            this->push_back(std::forward<X>(x));
    } catch (...) {
        translateCurrentException();
    }
    return *this;
}

template <class T, class Hash, class Eq, class Alloc>
template <class X>
CHashSet<T, Hash, Eq, Alloc>& CHashSet<T, Hash, Eq, Alloc>::push(X&& x) {
    try {
        if constexpr (std::is_same_v<T, cvar> && !std::is_same_v<std::remove_cvref_t<X>, cvar>)
            this->insert(detail::toValueArg(std::forward<X>(x)));
        else
            this->insert(std::forward<X>(x));
    } catch (...) {
        translateCurrentException();
    }
    return *this;
}

} // namespace vx
