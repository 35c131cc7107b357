// Seeded hashes of values that agree with value equality: fasthash64 for the 64-bit hash,
// MurmurHash3 x64-128 for the 128-bit one, one routine for both.
#include <cmath>
#include <cstring>

#include "value/CompareKinds.h"

namespace vx {

namespace detail {

namespace {
constexpr uint64_t fastMix(uint64_t h) noexcept {
    h ^= h >> 23;
    h *= 0x2127599bf4325c37ULL;
    h ^= h >> 47;
    return h;
}
} // namespace

uint64_t fastHash64(const void* data, uint64_t length, uint64_t seed) noexcept {
    constexpr uint64_t m = 0x880355f21e6d1965ULL;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint64_t h = seed ^ (length * m);
    const uint64_t blocks = length / 8;
    for (uint64_t i = 0; i < blocks; ++i) {
        h ^= fastMix(load64le(bytes + i * 8));
        h *= m;
    }
    if (const uint64_t rest = length & 7) {
        const uint8_t* tail = bytes + blocks * 8;
        uint64_t v = 0;
        for (uint64_t i = rest; i-- > 0;)
            v = v << 8 | tail[i];
        h ^= fastMix(v);
        h *= m;
    }
    return fastMix(h);
}

uint64_t fastHash64(const cstr& text, uint64_t seed) noexcept {
    return fastHash64(text.data(), text.size(), seed);
}

} // namespace detail

namespace {

// The two byte hashes behind the value hashes; a value hash combines words of the same width.
struct Fast64 {
    using Word = uint64_t;
    static Word bytes(const void* data, uint64_t length, uint64_t seed) noexcept {
        return detail::fastHash64(data, length, seed);
    }
};
struct Murmur128 {
    using Word = cuint128;
    static Word bytes(const void* data, uint64_t length, uint64_t seed) noexcept {
        return cMurmurHash3(data, length, seed);
    }
};

template <class F> typename F::Word byteHash(uint8_t byte, uint64_t seed) noexcept {
    return F::bytes(&byte, 1, seed);
}

template <class F> typename F::Word wordHash(uint64_t word, uint64_t seed) noexcept {
    uint8_t le[8];
    for (int i = 0; i < 8; ++i)
        le[i] = uint8_t(word >> (8 * i));
    return F::bytes(le, 8, seed);
}

template <class F> typename F::Word textHash(const cstr* text, uint64_t seed) noexcept {
    return text ? F::bytes(text->data(), text->size(), seed) : F::bytes("", 0, seed);
}

template <class F> typename F::Word hashValue(const cvar& v, uint64_t s);

// The hash of the integer a float equals, when it equals one; else of its bits (one NaN for all).
template <class F> typename F::Word floatHash(double d, uint64_t s) noexcept {
    using detail::two63;
    if (std::isnan(d)) return wordHash<F>(0x7FF8000000000000ULL, s + cvar::Float);
    if (d >= -two63 && d < two63 && std::trunc(d) == d)
        return wordHash<F>(uint64_t(int64_t(d)), s + cvar::Integer);
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return wordHash<F>(bits, s + cvar::Float);
}

template <class F> typename F::Word leafHash(const cvar& v, uint64_t s);

// An element of a map or a set: a vector or node takes the walk, any other value its own hash.
template <class F> typename F::Word elementHash(const cvar& x, uint64_t s) {
    const cvar& v = x.deref();
    return v.t_ == cvar::Vector || v.t_ == cvar::Function ? hashValue<F>(v, s) : leafHash<F>(v, s);
}

template <class F> typename F::Word mapHash(const cvar::map_t* m, uint64_t s) {
    typename F::Word h = wordHash<F>(m ? m->size() : 0, s + cvar::Map);
    if (!m) return h;
    for (const auto& [key, value] : *m) {
        const typename F::Word k = F::bytes(key.data(), key.size(), s + 12);
        h += k ^ elementHash<F>(value, s + uint64_t(k));
    }
    return h;
}

template <class F> typename F::Word setHash(const cvar::set_t* set, uint64_t s) {
    typename F::Word h = wordHash<F>(set ? set->size() : 0, s + cvar::Set);
    if (!set) return h;
    for (const cvar& member : *set)
        h += elementHash<F>(member, s + 17);
    return h;
}

// An object hashes as the value its "Hash" returns; one with its own "EQ" must have "Hash";
// any other hashes by identity.
template <class F> typename F::Word objectHash(const cvar& object, uint64_t s) {
    const cvar held(object);
    const cvar::cfunc hashNode("Hash");
    if (held.obj_->has(hashNode)) {
        const cvar result = held.call(hashNode);
        if (result.deref().t_ == cvar::Object) rk::throwError("Hash must return a value, not an object");
        return hashValue<F>(result, s);
    }
    const cvar::cfunc eqNode("EQ", held);
    if (held.obj_->has(eqNode)) rk::throwError("objects with custom equality must implement Hash");
    return wordHash<F>(reinterpret_cast<uintptr_t>(held.obj_), s + 17);
}

// The hash of a value whose own kind is no vector and no node.
template <class F> typename F::Word leafHash(const cvar& v, uint64_t s) {
    switch (v.t_) {
    case cvar::Bool: return v.b_ ? byteHash<F>(4, s + 4) : byteHash<F>(3, s + 3);
    case cvar::Integer: return wordHash<F>(uint64_t(v.i_), s + cvar::Integer);
    case cvar::Float: return floatHash<F>(v.d_, s);
    case cvar::String: return textHash<F>(v.s_, s);
    case cvar::Symbol: return textHash<F>(v.sym_ ? &v.sym_->name : nullptr, s);
    case cvar::Map: return mapHash<F>(v.m_, s);
    case cvar::Buffer:
    case cvar::Packed: {
        const uint64_t seed = s + (v.t_ == cvar::Buffer ? 12 : 13);
        return F::bytes(v.buf_->requireOwning_().data(), v.buf_->size(), seed);
    }
    case cvar::Pointer: return wordHash<F>(reinterpret_cast<uintptr_t>(v.p_), s + cvar::Pointer);
    case cvar::Set: return setHash<F>(v.set_, s);
    case cvar::Object: return objectHash<F>(v, s);
    default: return byteHash<F>(v.t_, s + v.t_);
    }
}

// A vector hashes as its kind byte, a node as its name, each XORed with the hashes of its elements,
// element i with seed base + i: positions matter. XOR being associative, the hash of a tree of
// vectors and nodes is the XOR of every member's own part, gathered here with a list of the vectors
// and nodes still to visit, so that a tree of any depth is hashed in bounded stack.
template <class F> typename F::Word hashValue(const cvar& x, uint64_t s) {
    typename F::Word h{};
    CVector<std::pair<const cvar*, uint64_t>> pending;
    const cvar* next = &x;
    uint64_t seed = s;
    for (;;) {
        const cvar& v = next->deref();
        const cvar::vector_t* elements = nullptr;
        uint64_t base = 0;
        if (v.t_ == cvar::Vector) {
            h ^= byteHash<F>(cvar::Vector, seed + 9);
            elements = &detail::elementsOf(v.v_);
            base = seed + 10;
        } else if (v.t_ == cvar::Function) {
            const cvar::cfunc& node = detail::nodeOf(v.f_);
            h ^= textHash<F>(&node.name, seed + 10);
            elements = &node.args;
            base = seed + 11;
        } else {
            h ^= leafHash<F>(v, seed);
        }
        // Elements that are vectors or nodes wait on the list; the others are hashed at once.
        if (elements)
            for (size_t i = elements->size(); i-- > 0;) {
                const cvar& e = (*elements)[i].deref();
                if (e.t_ == cvar::Vector || e.t_ == cvar::Function)
                    pending.emplace_back(&e, base + i);
                else
                    h ^= leafHash<F>(e, base + i);
            }
        if (pending.empty()) return h;
        next = pending.back().first;
        seed = pending.back().second;
        pending.pop_back();
    }
}
} // namespace

uint64_t cvar::hash(const cvar& v, uint64_t seed) {
    try {
        return hashValue<Fast64>(v, seed);
    } catch (...) {
        translateCurrentException();
    }
}

cuint128 cvar::hash128(const cvar& v, uint64_t seed) {
    try {
        return hashValue<Murmur128>(v, seed);
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
