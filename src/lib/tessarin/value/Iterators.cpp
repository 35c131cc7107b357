// Iterator objects over vectors, node arguments, maps and sets, and the range operations of values.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "vx/cvar.h"

namespace vx {

namespace {

using VecItr = cvar::VecItr;
using SetItr = cvar::SetItr;
using MapItr = cvar::MapItr;
using MapItrPtr = cvar::MapItrPtr;

// What differs between the containers an iterator walks.
template <class Itr> struct Walk;

// A position here is a bare element pointer, so for an empty vector the first position and the end
// are the same pointer, and an iteration stops before it reads anything.
template <> struct Walk<VecItr> {
    static constexpr const char* className = "VecItr__";
    static cvar* end(cvar::vector_t& c) noexcept { return c.data() + c.size(); }
    // A reference to the element, or to the target of an element that is itself a reference.
    static cvar star(cvar* p) noexcept { return cvar::reference(p->t_ == cvar::Reference ? *p->ref_ : *p); }
    static const void* element(cvar* p) noexcept { return p; }
};

// Unlike the vector's, this star gives a value built from the member, not a reference to it: a set
// finds its members by value, and changing one in place would leave it where lookups no longer
// expect it.
template <> struct Walk<SetItr> {
    static constexpr const char* className = "SetItr__";
    static cvar::set_t::iterator end(cvar::set_t& c) noexcept { return c.end(); }
    static cvar star(cvar::set_t::iterator p) { return *p; }
    // Must not be given the end position, which has no member to take the address of; hash() tests
    // for the end first.
    static const void* element(cvar::set_t::iterator p) noexcept { return &*p; }
};

template <> struct Walk<MapItr> {
    static constexpr const char* className = "MapItr__";
    static cvar::map_t::iterator end(cvar::map_t& c) noexcept { return c.end(); }
    // The entry is a new map for each call, with the two keys "key" and "value"; putting another
    // value under "value" in it does not replace the one in the container.
    static cvar star(cvar::map_t::iterator p) {
        cvar::map_t entry;
        entry.emplace("key", cvar(p->first));
        entry.emplace("value", p->second);
        return cvar(std::move(entry));
    }
    static const void* element(cvar::map_t::iterator p) noexcept { return &*p; }
};

enum class Method { Inc, PostInc, Star, EQ, NE, Hash };

struct MethodEntry {
    std::string_view name;
    size_t arity;
    Method method;
};

// Arity is part of the match: "EQ" without an argument, or "Inc" with one, counts as unknown. The
// code that reads args[0] after a match relies on this.
constexpr MethodEntry iteratorMethods[] = {
    {"Inc", 0, Method::Inc}, {"PostInc", 0, Method::PostInc}, {"Star", 0, Method::Star},
    {"EQ", 1, Method::EQ},   {"NE", 1, Method::NE},           {"Hash", 0, Method::Hash},
};

// Both call() and has() decide through this lookup, so a method is reported as present exactly
// when call() would dispatch it.
const MethodEntry* findMethod(const cvar::cfunc& node) noexcept {
    for (const MethodEntry& entry : iteratorMethods)
        if (entry.arity == node.args.size() && entry.name == std::string_view(node.name)) return &entry;
    return nullptr;
}

// An object value, or a single reference to one, holding an object of class T; otherwise null.
template <class T> T* objectArgument(const cvar& v) noexcept {
    // Follows one level of reference, not a chain. A null object pointer also ends as null, since
    // dynamic_cast passes null through.
    const cvar& target = v.t_ == cvar::Reference ? *v.ref_ : v;
    return target.t_ == cvar::Object ? dynamic_cast<T*>(target.obj_) : nullptr;
}

uint64_t addressWord(const void* p) noexcept {
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}

// The concrete class of the vector, set and map iterators.
template <class Itr> class IteratorAdapter final : public Itr {
public:
    using Itr::Itr;

    cvar call(const cvar::cfunc& node) override {
        const MethodEntry* entry = findMethod(node);
        // callUnknown must leave by an exception, because entry is dereferenced right after it.
        if (!entry) this->callUnknown(node);
        switch (entry->method) {
        case Method::Inc:
            checkNotAtEnd();
            ++this->position_;
            return cvar::none();
        case Method::PostInc: {
            checkNotAtEnd();
            // The old position is saved in a new iterator before the step; if making it throws,
            // this iterator has not moved.
            cvar old(new IteratorAdapter(this->position_, this->container_));
            ++this->position_;
            return old;
        }
        case Method::Star: checkNotAtEnd(); return Walk<Itr>::star(this->position_);
        case Method::EQ: return cvar(equals(node.args[0]));
        case Method::NE: return cvar(!equals(node.args[0]));
        // The 64 bits are kept and only read as signed, so a hash of 2^63 or more comes out
        // negative.
        case Method::Hash: return cvar(int64_t(hash()));
        }
        this->callUnknown(node);
    }

    bool has(const cvar::cfunc& node) override { return findMethod(node) != nullptr; }

private:
    // Only an iterator that knows its container can tell that it is at the end.
    void checkNotAtEnd() const {
        // With a null container the check passes, and staying within range is then up to the
        // caller.
        if (this->container_ && this->position_ == Walk<Itr>::end(*this->container_))
            throw CError("iterator is at the end of its container");
    }

    bool equals(const cvar& other) const noexcept {
        const Itr* o = objectArgument<Itr>(other);
        // Containers are compared before positions, because iterators of different containers may
        // not be compared with each other. An argument that is no iterator of this kind is simply
        // unequal, so "NE" answers true for it.
        return o && o->container_ == this->container_ && o->position_ == this->position_;
    }

    // The container's address seeds the hash of the position word (0 at the end), so that equal
    // iterators, and all end iterators of one container, hash alike.
    uint64_t hash() const {
        // Without the container the end cannot be recognized, and the end position must not be
        // dereferenced for an address.
        if (!this->container_) throw CError("hashing an iterator requires its container");
        const uint64_t container = addressWord(this->container_);
        const uint64_t position = this->position_ == Walk<Itr>::end(*this->container_)
                                      ? 0
                                      : addressWord(Walk<Itr>::element(this->position_));
        return detail::fastHash64(&position, sizeof position,
                                  detail::fastHash64(&container, sizeof container, cSymbolSeed));
    }
};

// A map iterator over the caller's position variable: every method but the comparisons runs on a
// temporary map iterator whose position is then written back.
class MapPointerIterator final : public MapItrPtr {
public:
    using MapItrPtr::MapItrPtr;

    cvar call(const cvar::cfunc& node) override {
        const MethodEntry* entry = findMethod(node);
        // Comparisons look at the positions the two variables hold at the time of the call, so two
        // objects over different variables are equal while both variables stand at the same entry.
        if (entry && (entry->method == Method::EQ || entry->method == Method::NE)) {
            const MapItrPtr* o = objectArgument<MapItrPtr>(node.args[0]);
            const bool equal =
                o && o->position_ && o->container_ == container_ && *o->position_ == *position_;
            return cvar(entry->method == Method::EQ ? equal : !equal);
        }
        // Unknown methods come this way too and are refused by the walker. The iterator that
        // "PostInc" returns is an ordinary map iterator with its own position, no longer tied to
        // the caller's variable.
        IteratorAdapter<MapItr> walker(*position_, container_);
        // If this throws, as "Inc" does at the end of a known container, the write-back is skipped
        // and the caller's variable keeps its position.
        cvar result = walker.call(node);
        *position_ = walker.position_;
        return result;
    }

    bool has(const cvar::cfunc& node) override { return findMethod(node) != nullptr; }
};

// The creators' arguments: the address of a position variable (never null) and optionally the container's.
struct CreatorArguments {
    void* position;
    void* container;
};

CreatorArguments creatorArguments(cvar::vector_t& args, const char* nullMessage) {
    if (args.empty() || args.size() > 2) throw CError("invalid arguments");
    void* position = args[0].asPointer();
    if (!position) throw CError(nullMessage);
    // With one argument the container stays null: the iterator still steps and compares, but it
    // cannot detect its end or be hashed, and range erasure refuses it.
    return {position, args.size() == 2 ? args[1].asPointer() : nullptr};
}

template <class Itr> cvar::CObject* createCopying(cvar::vector_t& args) {
    const CreatorArguments a = creatorArguments(args, "null iterator pointer");
    // The position is copied out, so the caller's variable may go away afterwards. The casts from
    // void* check nothing: the addresses must be those of exactly these types.
    return new IteratorAdapter<Itr>(*static_cast<typename Itr::position_type*>(a.position),
                                    static_cast<typename Itr::container_type*>(a.container));
}

// An iterator value made by class name from the address of a local position and the container.
template <class Itr>
cvar makeIterator(typename Itr::position_type position, typename Itr::container_type* container) {
    // The address of `position` is valid only during this call, so the class behind the name must
    // copy the position, as createCopying does. MapPointerIterator keeps the address and could not
    // be made this way.
    cvar::vector_t args{cvar::pointer(&position), cvar::pointer(container)};
    return cvar(cvar::construct_(Walk<Itr>::className, std::move(args)));
}

cvar vectorIterator(cvar::vector_t& v, bool atBegin) {
    return makeIterator<VecItr>(atBegin ? v.data() : Walk<VecItr>::end(v), &v);
}

cvar boundIterator(cvar& self, bool atBegin) {
    cvar& v = self.deref();
    switch (v.t_) {
    case cvar::Vector: return vectorIterator(*v.v_, atBegin);
    // Node arguments are a vector as well, so they share the vector iterator, with the argument
    // list as its container.
    case cvar::Function: return vectorIterator(v.f_->args, atBegin);
    case cvar::Map: return makeIterator<MapItr>(atBegin ? v.m_->begin() : v.m_->end(), v.m_);
    case cvar::Set: return makeIterator<SetItr>(atBegin ? v.set_->begin() : v.set_->end(), v.set_);
    case cvar::Object: return v.call(cvar::cfunc(atBegin ? "begin" : "end"));
    default: throw CError(atBegin ? "invalid operation: begin_" : "invalid operation: end_");
    }
}

cvar findInVector(cvar::vector_t& v, const cvar& key) {
    cvar* p = v.data();
    cvar* const end = Walk<VecItr>::end(v);
    // Value equality decides, and the first match wins: looking for 2 in [1, 2.0, 2] stops at
    // index 1. Without a match p ends at the end position, so the result equals end_().
    while (p != end && !(*p == key))
        ++p;
    return makeIterator<VecItr>(p, &v);
}

// The iterator of class Itr into `container` that a range argument holds; refuses any other value.
template <class Itr> Itr& rangeIterator(const cvar& arg, const typename Itr::container_type* container) {
    Itr* it = objectArgument<Itr>(arg);
    // Identity of the container counts, not equal contents; an iterator made without a container
    // is refused as well.
    if (!it || it->container_ != container) throw CError("range iterators do not belong to this container");
    return *it;
}

void eraseText(cvar& v, const cvar& first, const cvar& last) {
    const cvar& position = first.t_ == cvar::Reference ? *first.ref_ : first;
    const cvar& count = last.t_ == cvar::Reference ? *last.ref_ : last;
    // Signs are checked before the casts to unsigned types, where -1 would turn into a huge
    // number.
    if (position.t_ != cvar::Integer || count.t_ != cvar::Integer || position.i_ < 0 || count.i_ < 0)
        throw CError("string erasure requires nonnegative position and count");
    const size_t length = v.s_ ? v.s_->size() : 0;
    // A position equal to the length is accepted: for length 6, position 6 passes and 7 throws. A
    // null string counts as length 0.
    if (uint64_t(position.i_) > length) throw std::out_of_range("basic_string");
    if (v.s_) v.s_->erase(size_t(position.i_), size_t(count.i_));
}

// Removes [first, last) of a vector in one pass; true when anything was removed.
bool eraseElements(cvar::vector_t& v, const cvar& first, const cvar& last) {
    cvar* const from = rangeIterator<VecItr>(first, &v).position_;
    cvar* const to = rangeIterator<VecItr>(last, &v).position_;
    // Equal ends leave before the order test below, which would otherwise refuse an empty range as
    // reversed.
    if (from == to) return false;
    // std::less orders pointers even when they do not point into the same array, where the
    // built-in < promises no result.
    const std::less<const cvar*> before;
    cvar* const end = Walk<VecItr>::end(v);
    if (before(from, v.data()) || !before(from, to) || before(end, to))
        throw CError("reversed iterator range");
    // The tail moves down over the gap, then the leftover slots are popped. Erasing indexes 1 to 3
    // of [a, b, c, d, e] moves d and e to indexes 1 and 2, and two pops leave [a, d, e].
    std::move(to, end, from);
    for (auto removed = to - from; removed > 0; --removed)
        v.pop_back();
    return true;
}

// Removes the nodes from first up to last, after checking that last is reached walking from first.
template <class Itr> void eraseNodes(typename Itr::container_type& c, const cvar& first, const cvar& last) {
    const auto from = rangeIterator<Itr>(first, &c).position_;
    const auto to = rangeIterator<Itr>(last, &c).position_;
    // A reversed range runs into the end before meeting `to` and throws with nothing erased yet.
    // When `to` is itself the end, the loop stops before the test. The walk costs one step per
    // node in the range.
    for (auto p = from; p != to; ++p)
        if (p == c.end()) throw CError("reversed iterator range");
    c.erase(from, to);
}

} // namespace

cvar::CObject* cvar::VecItr::create_(vector_t& args) {
    return createCopying<VecItr>(args);
}
cvar::CObject* cvar::SetItr::create_(vector_t& args) {
    return createCopying<SetItr>(args);
}
cvar::CObject* cvar::MapItr::create_(vector_t& args) {
    return createCopying<MapItr>(args);
}

cvar::CObject* cvar::MapItrPtr::create_(vector_t& args) {
    const CreatorArguments a = creatorArguments(args, "null map iterator pointer");
    // The object keeps the address of the caller's variable and moves that variable as it steps,
    // so the variable must outlive it.
    return new MapPointerIterator(static_cast<map_t::iterator*>(a.position),
                                  static_cast<map_t*>(a.container));
}

cvar cvar::begin_() {
    try {
        return boundIterator(*this, true);
    } catch (...) {
        // Must not return, since no value follows it for the function to give back.
        translateCurrentException();
    }
}

cvar cvar::end_() {
    try {
        return boundIterator(*this, false);
    } catch (...) {
        translateCurrentException();
    }
}

cvar cvar::find(const cvar& key) {
    try {
        cvar& v = deref();
        switch (v.t_) {
        case Vector: return findInVector(*v.v_, key);
        case Function: return findInVector(v.f_->args, key);
        // Map keys are text, so the key is converted before the lookup; a missing key gives the
        // end position.
        case Map: return makeIterator<MapItr>(v.m_->find(static_cast<const cstr&>(key)), v.m_);
        case Set: return makeIterator<SetItr>(v.set_->find(key), v.set_);
        case Object: return v.call(cfunc("find", key));
        default: throw CError("invalid operation: find");
        }
    } catch (...) {
        translateCurrentException();
    }
}

void cvar::erase(const cvar& first, const cvar& last) {
    try {
        cvar& v = deref();
        switch (v.t_) {
        // For a string the two arguments are a position and a count, not the two ends of a range.
        case String: eraseText(v, first, last); break;
        case Vector: eraseElements(*v.v_, first, last); break;
        case Function:
            // The node's hash depends on its arguments, so it is renewed after a removal; an empty
            // range changes nothing and skips it.
            if (eraseElements(v.f_->args, first, last)) v.f_->rehash();
            break;
        case Map: eraseNodes<MapItr>(*v.m_, first, last); break;
        case Set: eraseNodes<SetItr>(*v.set_, first, last); break;
        case Object: v.call(cfunc("erase", first, last)); break;
        default: throw CError("invalid operation: erase range");
        }
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
