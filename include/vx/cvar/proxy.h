// Key access with brackets: a small proxy that reads an entry of a map value, or inserts and
// writes it when the value was reached writable.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "vx/cvar/value_inline.h"

namespace vx {

namespace detail {
template <class T> inline constexpr bool isProxy = false;
template <class K> inline constexpr bool isProxy<cvar::cproxy<K>> = true;
} // namespace detail

// K is the caller's key type: const char* for a string literal, cstr for a string. The key is not
// copied; it must outlive the proxy, as the parent must.
template <class K> class cvar::cproxy {
public:
    using KeyPtr = std::conditional_t<std::is_same_v<K, cstr>, const cstr*, const char*>;

    // Shared by the copies of one proxy; the last owner frees it.
    struct State_ {
        cvar slot;
        std::atomic<int64_t> count{1};
        const cvar* parent;
        cvar* writableParent;
        KeyPtr key;
    };

    cproxy(const cvar* parent, cvar* writableParent, KeyPtr key)
        : state_(newState_(parent, writableParent, key)), key_(key) {}
    cproxy(const cproxy& other) noexcept : state_(other.state_), key_(other.key_) {
        state_->count.fetch_add(1, std::memory_order_acq_rel);
    }
    cproxy(cproxy&& other) noexcept : state_(other.state_), key_(other.key_) { other.state_ = nullptr; }
    ~cproxy() {
        if (state_ && state_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete state_;
    }

    // The parent for writing; a proxy reached from a const value has none.
    cvar* writableParent_() const {
        if (!state_->writableParent) throw CError("attempt to modify a const var through a proxy");
        return state_->writableParent;
    }

    // The entry for writing: the parent becomes a map if it was made null meanwhile, and a missing
    // key is inserted as null.
    cvar& ensure_() const {
        try {
            map_t& map = writableParent_()->ensureMap();
            return map.try_emplace(cstr(keyText_())).first->second;
        } catch (...) {
            translateCurrentException();
        }
    }

    // The existing entry for modification; never inserts.
    cvar& get_() const { return writableParent_()->at(keyText_()); }

    // Assigning writes the entry, inserting it when missing. Another proxy is read, never written.
    template <class X> const cproxy& operator=(X&& x) const {
        if constexpr (detail::isProxy<std::remove_cvref_t<X>>)
            ensure_() = x.read_();
        else
            ensure_() = std::forward<X>(x);
        return *this;
    }
    const cproxy& operator=(const cproxy& other) const {
        ensure_() = other.read_();
        return *this;
    }

    // Reads: look the entry up in the parent, never inserting.
    const cvar& read_() const { return state_->parent->at(keyText_()); }
    explicit operator bool() const { return bool(read_()); }
    template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) operator T() const {
        return static_cast<T>(read_());
    }
    operator const cvar&() const { return read_(); }
    operator const cstr&() const { return static_cast<const cstr&>(read_()); }
    operator const csym&() const { return static_cast<const csym&>(read_()); }
    operator const vector_t&() const { return read_().asVector(); }
    operator const map_t&() const { return read_().asMap(); }
    // A proxy used as a non-constant gives the entry itself, which needs a writable proxy.
    operator cvar&() { return get_(); }

    // Nested key access: a writable proxy inserts its entry and makes it a map, so assigning
    // through several keys in a row builds the intermediate maps; a read-only one only reads.
    template <size_t N> cproxy<const char*> operator[](const char (&key)[N]) { return nested_(key); }
    template <size_t N> const cproxy<const char*> operator[](const char (&key)[N]) const {
        return nested_(key);
    }
    cproxy<cstr> operator[](const cstr& key) { return nested_(key); }
    const cproxy<cstr> operator[](const cstr& key) const { return nested_(key); }

private:
    State_* state_;
    KeyPtr key_;

    static State_* newState_(const cvar* parent, cvar* writableParent, KeyPtr key) {
        try {
            return new State_{cvar(), 1, parent, writableParent, key};
        } catch (...) {
            translateCurrentException();
        }
    }

    decltype(auto) keyText_() const {
        if constexpr (std::is_same_v<K, cstr>)
            return static_cast<const cstr&>(*key_);
        else
            return cstr(key_);
    }

    template <class Key> auto nested_(const Key& key) const {
        if (state_->writableParent) return ensure_()[key];
        return read_()[key];
    }
};

template <size_t N> cvar::cproxy<const char*> cvar::operator[](const char (&key)[N]) {
    ensureMap();
    cvar& map = deref();
    return cproxy<const char*>(&map, &map, key);
}

template <size_t N> const cvar::cproxy<const char*> cvar::operator[](const char (&key)[N]) const {
    const cvar& map = deref();
    if (map.t_ != Map) throw CError("var contains a non-map");
    return cproxy<const char*>(&map, nullptr, key);
}

inline cvar::cproxy<cstr> cvar::operator[](const cstr& key) {
    ensureMap();
    cvar& map = deref();
    return cproxy<cstr>(&map, &map, &key);
}

inline const cvar::cproxy<cstr> cvar::operator[](const cstr& key) const {
    const cvar& map = deref();
    if (map.t_ != Map) throw CError("var contains a non-map");
    return cproxy<cstr>(&map, nullptr, &key);
}

} // namespace vx
