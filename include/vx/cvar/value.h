// The dynamic value: a tagged union of two 64-bit words.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <mutex>
#include <new>
#include <type_traits>

#include "vx/CBuffer.h"
#include "vx/CError.h"
#include "vx/cstr.h"
#include "vx/cvar/containers.h"
#include "vx/cvar/murmur.h"

namespace vx {

namespace detail {
// Storage of the payload boxes of values, by size class (a multiple of 16 bytes). A failed
// allocation throws std::bad_alloc.
template <size_t Size> void* boxAllocate();
template <size_t Size> void boxRelease(void* block) noexcept;
template <class T> inline constexpr size_t boxSize = (sizeof(T) + 15) / 16 * 16;
} // namespace detail

class cvar {
public:
    // Kind tags. There is no tag 3; tags 0, 3 and above 17 are invalid.
    static constexpr uint8_t None = 1;
    static constexpr uint8_t Null = 2;
    static constexpr uint8_t Bool = 4;
    static constexpr uint8_t Integer = 5;
    static constexpr uint8_t Float = 6;
    static constexpr uint8_t String = 7;
    static constexpr uint8_t Symbol = 8;
    static constexpr uint8_t Vector = 9;
    static constexpr uint8_t Function = 10;
    static constexpr uint8_t Map = 11;
    static constexpr uint8_t Buffer = 12;
    static constexpr uint8_t Packed = 13;
    static constexpr uint8_t Reference = 14;
    static constexpr uint8_t Pointer = 15;
    static constexpr uint8_t Set = 16;
    static constexpr uint8_t Object = 17;
    static constexpr uint8_t LastTag = 17;

    class csym;
    class cfunc;
    // Hasher of value sets: the value hash with the symbol seed.
    struct cset_hash {
        size_t operator()(const cvar& v) const;
    };
    class CExecutor;
    class CObject;
    class CObjectFactory;
    template <class K> class cproxy;
    class CReadDepth_;
    class VecItr;
    class SetItr;
    class MapItr;
    class MapItrPtr;
    template <class Signature> class Wrap;

    using vector_t = CVector<cvar>;
    using map_t = CHashMap<cstr, cvar>;
    using set_t = CHashSet<cvar, cset_hash>;

    // ---- header word: tag, a zero byte, file id and line of a parse-tree node ----
    union {
        uint64_t h_;
        struct {
            uint8_t t_;
            uint8_t zero_;
            uint16_t fileId_;
            uint32_t line_;
        };
    };
    // ---- payload word ----
    union {
        bool b_;
        int64_t i_;
        double d_;
        void* p_;
        cstr* s_;
        csym* sym_;
        vector_t* v_;
        cfunc* f_;
        map_t* m_;
        CBuffer* buf_;
        cvar* ref_;
        set_t* set_;
        CObject* obj_;
    };

    // ---- lifetime ----
    cvar() noexcept : h_(Null), i_(0) {}
    cvar(const cvar& other);
    cvar(cvar&& other) noexcept;
    ~cvar() { release_(); }
    cvar& operator=(const cvar& other);
    cvar& operator=(cvar&& other) noexcept;

    // Converting constructors: the value starts with the tag alone.
    template <class B>
    requires std::is_same_v<B, bool> cvar(B b)
    noexcept : h_(Bool), i_(0) { b_ = b; }
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) cvar(I n)
    noexcept : h_(Integer), i_(int64_t(n)) {}
    template <class F>
    requires std::is_floating_point_v<F> cvar(F x)
    noexcept : h_(Float), d_(double(x)) {}
    template <size_t N> cvar(const char (&literal)[N]) : h_(String), s_(newString_(literal, N - 1)) {}
    // A writable character array is a buffer holding a C string, not a literal: it ends at its NUL.
    template <size_t N>
    cvar(char (&text)[N]) : h_(String), s_(newString_(text, std::char_traits<char>::length(text))) {}
    template <class C>
    requires(std::is_same_v<C, const char*> || std::is_same_v<C, char*>) cvar(C text)
        : h_(String), s_(newString_(text, std::char_traits<char>::length(text))) {}
    cvar(const cstr& s) : h_(String), s_(copyString_(s)) {}
    cvar(cstr&& s);
    cvar(const csym& y);
    cvar(csym&& y);
    cvar(const cfunc& f);
    cvar(cfunc&& f);
    cvar(const vector_t& v) : h_(Vector), v_(allocate_(v)) {}
    cvar(vector_t&& v);
    cvar(const map_t& m) : h_(Map), m_(allocate_(m)) {}
    cvar(map_t&& m) : h_(Map), m_(allocate_(std::move(m))) {}
    cvar(const set_t& s);
    cvar(set_t&& s) : h_(Set), set_(allocate_(std::move(s))) {}
    cvar(const CBuffer& b);
    cvar(CBuffer&& b);
    cvar(std::initializer_list<cvar> list) : h_(Vector), v_(newVector_(list)) {}
    // An object value: takes one reference on the object.
    explicit cvar(CObject* object) noexcept;

    // Values of the non-owning kinds and of packed bytes.
    static cvar reference(cvar& target) noexcept {
        cvar v;
        v.h_ = Reference;
        v.ref_ = &target;
        return v;
    }
    static cvar pointer(void* p) noexcept {
        cvar v;
        v.h_ = Pointer;
        v.p_ = p;
        return v;
    }
    static cvar none() noexcept {
        cvar v;
        v.h_ = None;
        return v;
    }
    static cvar packed(CBuffer&& bytes);

    // Converting assignments: fileId_ and line_ become zero.
    template <class X>
    requires(!std::is_same_v<std::remove_cvref_t<X>, cvar> && std::is_constructible_v<cvar, X&&>) cvar&
    operator=(X&& x) {
        cvar tmp(std::forward<X>(x));
        return *this = std::move(tmp);
    }

    // ---- kind ----
    uint8_t tag() const noexcept { return t_; }
    // The value at the end of a chain of references.
    const cvar& deref() const noexcept {
        const cvar* v = this;
        while (v->t_ == Reference)
            v = v->ref_;
        return *v;
    }
    cvar& deref() noexcept {
        cvar* v = this;
        while (v->t_ == Reference)
            v = v->ref_;
        return *v;
    }
    bool isNone() const noexcept { return deref().t_ == None; }
    bool isNull() const noexcept { return deref().t_ == Null; }
    bool isBool() const noexcept { return deref().t_ == Bool; }
    bool isInteger() const noexcept { return deref().t_ == Integer; }
    bool isFloat() const noexcept { return deref().t_ == Float; }
    bool isString() const noexcept { return deref().t_ == String; }
    bool isSymbol() const noexcept { return deref().t_ == Symbol; }
    bool isVector() const noexcept { return deref().t_ == Vector; }
    bool isFunction() const noexcept { return deref().t_ == Function; }
    bool isMap() const noexcept { return deref().t_ == Map; }
    bool isBuffer() const noexcept { return deref().t_ == Buffer; }
    bool isPacked() const noexcept { return deref().t_ == Packed; }
    bool isReference() const noexcept { return t_ == Reference; }
    bool isPointer() const noexcept { return deref().t_ == Pointer; }
    bool isSet() const noexcept { return deref().t_ == Set; }
    bool isObject() const noexcept { return deref().t_ == Object; }

    // Number of elements: vector elements, node arguments, set members, an object's "size"; else 0.
    uint64_t size() const;

    // ---- function nodes and symbols ----
    // True when this is a node whose hash is that of `name` with `arity` as the seed.
    template <size_t N> bool isFunc(const char (&name)[N], uint64_t arity) const noexcept;
    // True when this is a node with exactly this name, whatever its arity.
    bool isFunc(const char* name) const noexcept;
    template <size_t N> bool isSym(const char (&name)[N]) const noexcept;

    // ---- typed access and conversions ----
    // Truth values and numbers answer inline for their own kinds; every other kind, references, "#"
    // entries and objects take the general conversion out of line.
    explicit operator bool() const { return t_ == Bool ? b_ : convertBool_(); }
    operator unsigned long long() const { return number_<unsigned long long>(); }
    operator unsigned long() const { return number_<unsigned long>(); }
    operator long long() const { return number_<long long>(); }
    operator long() const { return number_<long>(); }
    operator unsigned int() const { return number_<unsigned int>(); }
    operator int() const { return number_<int>(); }
    operator unsigned short() const { return number_<unsigned short>(); }
    operator short() const { return number_<short>(); }
    operator unsigned char() const { return number_<unsigned char>(); }
    operator signed char() const { return number_<signed char>(); }
    operator float() const { return number_<float>(); }
    operator double() const { return number_<double>(); }
    // The general conversions, instantiated in the library for each numeric target.
    bool convertBool_() const;
    template <class T> T convertNumber_() const;
    operator const cstr&() const;
    operator const csym&() const;
    operator const vector_t&() const;
    operator const map_t&() const;
    const vector_t& asVector() const;
    // For modification: the same answers as the const forms, taken to change the value in place.
    vector_t& asVector();
    const map_t& asMap() const;
    const cfunc& asFunction() const;
    cfunc& asFunction();
    const set_t& asSet() const;
    const CBuffer& asBuffer() const;
    void* asPointer() const;
    CObject* asObject() const;
    cvar* elementsBegin() const;
    cvar* elementsEnd() const;
    cvar* vecBegin_() const { return elementsBegin(); }
    cvar* vecEnd_() const { return elementsEnd(); }
    cstr asText() const;
    cvar& operator[](uint64_t position) const;
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) cvar& operator[](I position) const {
        return (*this)[uint64_t(position)];
    }
    // Also on non-const values, where a key text would otherwise compete with a literal 0.
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) cvar& operator[](I position) {
        return static_cast<const cvar&>(*this)[uint64_t(position)];
    }
    cvar& push(cfunc&& node);
    // Appends a copy of `element` to a vector or a node's arguments (the node's hash is left as it
    // is), or inserts it into a set; null becomes a one-element vector; an object is asked "Push".
    cvar& push(const cvar& element);
    // The same with the element moved in; the caller's value is left null (or untouched when nothing
    // changes: a set that holds an equal member, or a target of another kind).
    cvar& push(cvar&& element);
    cvar& objectRef_(const cfunc& method) const;

    // ---- map access, key proxies and merging ----
    // A map's own entry answers inline; references, objects and a missing key take the general lookup.
    cvar& at(const cstr& key);
    const cvar& at(const cstr& key) const;
    cvar& lookup_(const cstr& key) const;
    bool has(const char* key) const;
    map_t& ensureMap();
    template <size_t N> cproxy<const char*> operator[](const char (&key)[N]);
    template <size_t N> const cproxy<const char*> operator[](const char (&key)[N]) const;
    cproxy<cstr> operator[](const cstr& key);
    const cproxy<cstr> operator[](const cstr& key) const;
    void erase(const cstr& key);
    void innerMerge(const cvar& other);
    void outerMerge(const cvar& other);

    // ---- objects ----
    static CObject* construct_(const cstr& className, vector_t&& args);
    cvar call(const cfunc& method) const;

    // ---- iterators and ranges ----
    cvar begin_();
    cvar end_();
    cvar find(const cvar& key);
    void erase(const cvar& first, const cvar& last);

    // ---- equality, ordering, hashing ----
    friend bool operator==(const cvar& a, const cvar& b);
    friend bool operator!=(const cvar& a, const cvar& b);
    friend bool operator<(const cvar& a, const cvar& b);
    friend bool operator>(const cvar& a, const cvar& b);
    friend bool operator<=(const cvar& a, const cvar& b);
    friend bool operator>=(const cvar& a, const cvar& b);
    friend bool operator<(const cvar& a, int32_t b);
    friend bool operator>(const cvar& a, uint32_t b);
    static uint64_t hash(const cvar& v, uint64_t seed);
    static cuint128 hash128(const cvar& v, uint64_t seed);

    // ---- text ----
    void output(std::ostream& os) const;
    cstr toString() const;
    cstr dump() const { return toString(); }
    void memoryUsage(uint64_t& total) const;

    // ---- byte encoding, packed values, archives ----
    template <unsigned char Flags, class I> void store_(CBuffer& out, I t) const;
    void restore_(CBuffer& in);
    void pack(int level);
    void unpack();
    static cvar restorePacked_(CBuffer& buffer);
    void save(const cstr& path, int level) const;
    void open(const cstr& path);

    // ---- payload allocation ----
    static map_t* allocate_(map_t&& m);
    static set_t* allocate_(set_t&& s);
    static map_t* allocate_(const map_t& m);
    static vector_t* allocate_(const vector_t& v);
    static cstr* copyString_(const cstr& s);
    static cstr* newString_(const char* text, size_t length);
    static vector_t* newVector_(std::initializer_list<cvar> list);
    static cfunc* newFunc_(cstr&& name, vector_t&& args);

    // Payload boxes: made in and given back to the box storage; a null box is ignored.
    template <class T, class... A> static T* makeBox_(A&&... args) {
        void* block = detail::boxAllocate<detail::boxSize<T>>();
        try {
            return ::new (block) T(std::forward<A>(args)...);
        } catch (...) {
            detail::boxRelease<detail::boxSize<T>>(block);
            throw;
        }
    }
    template <class T> static void dropBox_(T* box) noexcept {
        if (!box) return;
        box->~T();
        detail::boxRelease<detail::boxSize<T>>(box);
    }

    // Releases the payload by kind; the header is left as it is.
    void release_() noexcept;

private:
    // Releases a vector, node, map or set payload; `depth` containers enclose it in this release.
    void releaseContainer_(uint32_t depth) noexcept;
    void copyPayload_(const cvar& other);
    // Copies the vector or node payload of `other` into this value, whose payload is null.
    void copyTree_(const cvar& other);
    // An integer keeps its low bits and a float target takes the nearest value, as the general
    // conversion does; a float to an integer target clamps, which stays out of line.
    template <class T> T number_() const {
        if constexpr (std::is_floating_point_v<T>)
            if (t_ == Float) return T(d_);
        if (t_ == Integer) return T(i_);
        return convertNumber_<T>();
    }
};

static_assert(sizeof(cvar) == 16, "a value is two words");

// ---- symbols ----
class cvar::csym {
public:
    alignas(16) cuint128 hash;
    cstr name;

    template <size_t N>
    csym(const char (&literal)[N]) : hash(cMurmurHash3(literal, N - 1, cSymbolSeed)), name(literal, N - 1) {}
    explicit csym(const cstr& n) : hash(cMurmurHash3(n.data(), n.size(), cSymbolSeed)), name(n) {}
    explicit csym(cstr&& n) : hash(cMurmurHash3(n.data(), n.size(), cSymbolSeed)), name(std::move(n)) {}
    csym(const csym&) = default;
    csym(csym&& other) noexcept : hash(other.hash), name(std::move(other.name)) {}
    csym& operator=(const csym&) = default;
    csym& operator=(csym&& other) noexcept {
        hash = other.hash;
        name = std::move(other.name);
        return *this;
    }
    // Names are compared, never hashes.
    friend bool operator==(const csym& a, const csym& b) noexcept { return a.name == b.name; }
    cstr dump() const { return name; }
};

namespace detail {
// A value's argument form of each payload type: how a node's or a vector's element is made.
inline cvar&& toValueArg(cvar&& v) noexcept {
    return std::move(v);
}
inline const cvar& toValueArg(const cvar& v) noexcept {
    return v;
}
inline cvar& toValueArg(cvar& v) noexcept {
    return v;
}
cvar toValueArg(cstr&& s);
cvar toValueArg(const cstr& s);
cvar toValueArg(const char* s);
cvar toValueArg(cvar::csym&& y);
cvar toValueArg(cvar::cfunc&& f);
cvar toValueArg(cvar::vector_t&& v);
cvar toValueArg(cvar::set_t&& s);
cvar toValueArg(cvar::map_t&& m);
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) cvar toValueArg(I n)
noexcept;
template <class B>
requires std::is_same_v<B, bool> cvar toValueArg(B b)
noexcept;

template <class X> struct IsValueArg {
    static constexpr bool value = std::is_same_v<X, cvar> || std::is_same_v<X, cstr> ||
                                  std::is_same_v<X, const char*> || std::is_same_v<X, char*> ||
                                  std::is_same_v<X, cvar::csym> || std::is_same_v<X, cvar::cfunc> ||
                                  std::is_same_v<X, cvar::vector_t> || std::is_same_v<X, cvar::set_t> ||
                                  std::is_same_v<X, cvar::map_t> || std::is_integral_v<X> ||
                                  (std::is_array_v<X> && std::is_same_v<std::remove_extent_t<X>, const char>);
};
} // namespace detail

// ---- function nodes ----
class cvar::cfunc {
public:
    alignas(16) cuint128 hash;
    cstr name;
    vector_t args;

    // Name forms: a string literal, a C string, a cstr by copy or by move. Argument forms: see
    // detail::toValueArg. A single vector of values by move becomes the whole argument list.
    template <size_t N, class... A>
    explicit cfunc(const char (&literal)[N], A&&... args)
        : hash(cMurmurHash3(literal, N - 1, cFuncSeed(sizeof...(A)))), name(literal, N - 1),
          args(makeArgs_(std::forward<A>(args)...)) {}
    template <class C, class... A>
    requires(std::is_same_v<C, const char*> || std::is_same_v<C, char*>) explicit cfunc(C cname, A&&... args)
        : hash(hashOf_(cname, std::char_traits<char>::length(cname), sizeof...(A))), name(cname),
          args(makeArgs_(std::forward<A>(args)...)) {}
    template <class... A>
    explicit cfunc(const cstr& n, A&&... args)
        : hash(hashOf_(n.data(), n.size(), sizeof...(A))), name(n),
          args(makeArgs_(std::forward<A>(args)...)) {}
    template <class... A>
    explicit cfunc(cstr&& n, A&&... args)
        : hash(hashOf_(n.data(), n.size(), sizeof...(A))), name(std::move(n)),
          args(makeArgs_(std::forward<A>(args)...)) {}
    template <size_t N>
    cfunc(const char (&literal)[N], vector_t&& a)
        : hash(hashOf_(literal, N - 1, a.size())), name(literal, N - 1), args(std::move(a)) {}
    template <class C>
    requires(std::is_same_v<C, const char*> || std::is_same_v<C, char*>) cfunc(C n, vector_t&& a)
        : hash(hashOf_(n, std::char_traits<char>::length(n), a.size())), name(n), args(std::move(a)) {}
    cfunc(const cstr& n, vector_t&& a)
        : hash(hashOf_(n.data(), n.size(), a.size())), name(n), args(std::move(a)) {}
    cfunc(cstr&& n, vector_t&& a)
        : hash(hashOf_(n.data(), n.size(), a.size())), name(std::move(n)), args(std::move(a)) {}

    cfunc(const cfunc&) = default;
    cfunc(cfunc&& other) noexcept
        : hash(other.hash), name(std::move(other.name)), args(std::move(other.args)) {}
    cfunc& operator=(const cfunc&) = default;
    cfunc& operator=(cfunc&& other) noexcept {
        hash = other.hash;
        name = std::move(other.name);
        args = std::move(other.args);
        return *this;
    }
    ~cfunc() { clearArgs_(args); }

    // Appends an argument; the hash is not updated until rehash.
    cfunc& push(cvar&& v) {
        args.push_back(std::move(v));
        return *this;
    }
    // Recomputes the hash from the current name and number of arguments.
    void rehash() noexcept { hash = hashOf_(name.data(), name.size(), args.size()); }

    template <class... A> static vector_t makeArgs_(A&&... a) {
        vector_t v;
        if constexpr (sizeof...(A) > 0) {
            v.reserve(sizeof...(A));
            (v.emplace_back(detail::toValueArg(std::forward<A>(a))), ...);
        }
        return v;
    }

    friend bool operator==(const cfunc& a, const cfunc& b);
    cstr dump() const;
    uint64_t memoryUsage() const;

    static cuint128 hashOf_(const char* n, size_t length, uint64_t arity) noexcept {
        return cMurmurHash3(n, length, cFuncSeed(arity));
    }
    // Releases the elements from the last to the first.
    static void clearArgs_(vector_t& v) noexcept {
        while (!v.empty())
            v.pop_back();
    }
};

inline size_t cvar::cset_hash::operator()(const cvar& v) const {
    return cvar::hash(v, cSymbolSeed);
}

// ---- objects ----
class cvar::CExecutor {
public:
    virtual ~CExecutor() = default;
};

class cvar::CObject : public CExecutor {
public:
    std::atomic<uint32_t> count_{0};

    CObject() = default;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    virtual cvar call(const cfunc& method) = 0;
    virtual bool has(const cfunc& method) = 0;
    [[noreturn]] virtual cvar callUnknown(const cfunc& method);
    ~CObject() override = default;
    virtual bool releaseLast() { return true; }
    virtual uint64_t memoryUsage(uint64_t& total) {
        (void)total;
        return 16;
    }
};

class cvar::CObjectFactory {
public:
    explicit CObjectFactory(const char* className);
    virtual cvar::CObject* create(vector_t& args) = 0;

    struct KeyHash {
        size_t operator()(const cuint128& k) const noexcept {
            return size_t(uint64_t(k) ^ uint64_t(k >> 64));
        }
    };
    using Registry = std::unordered_map<cuint128, CObjectFactory*, KeyHash>;
    // One registry per process: default-visibility inline globals are unified by the loader.
    inline static Registry factoryMap_;
    inline static std::mutex factoryMutex_;

    static cuint128 key_(const char* name, size_t length) noexcept {
        return cMurmurHash3(name, length, cSymbolSeed);
    }

protected:
    ~CObjectFactory() = default;
};

} // namespace vx
