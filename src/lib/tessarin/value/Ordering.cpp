// Ordering of values: kinds by tag, numbers by value across integer and float, text by bytes
// across string and symbol, containers element by element, objects through their own methods.
#include <algorithm>

#include "value/CompareKinds.h"
#include "value/WorkStack.h"

namespace vx {

namespace {

using detail::kindPair;

enum class Rel { Lt, Gt, Le, Ge };

// Per relation: the object method asked of a left operand, the one asked of a right operand (the
// mirrored relation), whether it holds between two nones, and whether it holds when none stands
// on the left (right) of a kind that none is below.
struct RelRule {
    const char* leftMethod;
    const char* rightMethod;
    bool noneWithNone;
    bool noneOnLeft;
    bool noneOnRight;
};
constexpr RelRule relRules[] = {
    {"LT", "GT", false, true, false},
    {"GT", "LT", false, false, true},
    {"LE", "GE", true, true, false},
    {"GE", "LE", true, false, true},
};

constexpr bool holds(Rel r, int c) noexcept {
    switch (r) {
    case Rel::Lt: return c < 0;
    case Rel::Gt: return c > 0;
    case Rel::Le: return c <= 0;
    case Rel::Ge: return c >= 0;
    }
    return false;
}

// Lexicographic walk over the sorted members of two sets: the first position where one member is
// below the other decides; positions where neither is below are passed over; then the shorter
// sequence is smaller.
int compareSequences(const cvar* const* a, size_t na, const cvar* const* b, size_t nb) {
    const size_t common = std::min(na, nb);
    for (size_t i = 0; i < common; ++i) {
        if (*a[i] < *b[i]) return -1;
        if (*b[i] < *a[i]) return 1;
    }
    return detail::threeWay(na, nb);
}

// "a below b" and "b below a" of two vectors or nodes, found together: both relations are decided
// at the same first position where either holds, so one walk gives both, and each nested pair is
// walked once instead of once per relation at every level.
struct Below {
    bool left = false;  // the left operand is below the right one
    bool right = false; // the right operand is below the left one
    bool decided() const noexcept { return left || right; }
};

// The element ranges of the pairs still being walked: each level's position advances in place. A
// tree of any depth is walked with this list, in bounded stack.
struct SequencePair {
    const cvar* a;
    const cvar* b;
    size_t na, nb, i;
};
using SequenceWalk = detail::WorkStack<SequencePair>;

// Two nodes decide by their names; with equal names, their arguments are walked next.
bool namesDecide(const cvar::cfunc& a, const cvar::cfunc& b, Below& below) {
    const int names = detail::compareText(a.name, b.name);
    below.left = names < 0;
    below.right = names > 0;
    return names != 0;
}

void enter(SequenceWalk& walk, const cvar::vector_t& a, const cvar::vector_t& b) {
    walk.push({a.data(), b.data(), a.size(), b.size(), 0});
}

// Walks the elements of `a` and `b` in tree order; the first pair of elements, pair of node names
// or pair of lengths where one side is below the other decides the whole comparison.
Below walkSequences(const cvar::vector_t& a, const cvar::vector_t& b) {
    SequenceWalk walk;
    enter(walk, a, b);
    while (!walk.empty()) {
        SequencePair& top = walk.back();
        if (top.i == std::min(top.na, top.nb)) {
            const Below end = {top.na < top.nb, top.nb < top.na};
            if (end.decided()) return end;
            walk.pop();
            continue;
        }
        const cvar& x = top.a[top.i].deref();
        const cvar& y = top.b[top.i].deref();
        ++top.i;
        if (x.t_ == cvar::Vector && y.t_ == cvar::Vector) {
            enter(walk, detail::elementsOf(x.v_), detail::elementsOf(y.v_));
        } else if (x.t_ == cvar::Function && y.t_ == cvar::Function) {
            const cvar::cfunc& f = detail::nodeOf(x.f_);
            const cvar::cfunc& g = detail::nodeOf(y.f_);
            Below names;
            if (namesDecide(f, g, names)) return names;
            enter(walk, f.args, g.args);
        } else {
            // Any other pair is asked both ways; the second only when the first does not hold,
            // the order of the questions a walk of one relation asks them in.
            const bool left = x < y;
            const Below pair = {left, !left && y < x};
            if (pair.decided()) return pair;
        }
    }
    return {};
}

int compareVectors(const cvar::vector_t& a, const cvar::vector_t& b) {
    const Below below = walkSequences(a, b);
    return below.left ? -1 : (below.right ? 1 : 0);
}

Below nodesBelow(const cvar::cfunc& a, const cvar::cfunc& b) {
    Below below;
    if (namesDecide(a, b, below)) return below;
    return walkSequences(a.args, b.args);
}

// Nodes define every relation through "left below right".
bool nodeOrder(Rel r, const cvar& x, const cvar& y) {
    const Below below = nodesBelow(detail::nodeOf(x.f_), detail::nodeOf(y.f_));
    switch (r) {
    case Rel::Lt: return below.left;
    case Rel::Gt: return below.right;
    case Rel::Le: return !below.right;
    case Rel::Ge: return !below.left;
    }
    return false;
}

// Maps order by entry count alone; the inclusive relations fall back on equality.
bool mapOrder(Rel r, const cvar& a, const cvar& b) {
    const size_t na = a.m_ ? a.m_->size() : 0, nb = b.m_ ? b.m_->size() : 0;
    const int c = detail::threeWay(na, nb);
    if (c != 0 || r == Rel::Lt || r == Rel::Gt) return holds(r, c);
    return a == b;
}

// Sets order by member count, then by their members sorted ascending, compared as vectors.
bool setOrder(Rel r, const cvar& a, const cvar& b) {
    const size_t na = a.set_ ? a.set_->size() : 0, nb = b.set_ ? b.set_->size() : 0;
    if (na != nb || na == 0) return holds(r, detail::threeWay(na, nb));
    const CVector<const cvar*> sa = detail::sortedMembers(*a.set_);
    const CVector<const cvar*> sb = detail::sortedMembers(*b.set_);
    if (r == Rel::Gt) return compareSequences(sb.data(), nb, sa.data(), na) < 0;
    return holds(r, compareSequences(sa.data(), na, sb.data(), nb));
}

// The kind-pair table, for two dereferenced values neither of which is none or an object.
bool kindOrder(Rel r, const cvar& a, const cvar& b) {
    switch (kindPair(a.t_, b.t_)) {
    case kindPair(cvar::Null, cvar::Null): return holds(r, 0);
    case kindPair(cvar::Bool, cvar::Bool): return holds(r, int(a.b_) - int(b.b_));
    case kindPair(cvar::Integer, cvar::Integer):
    case kindPair(cvar::Integer, cvar::Float):
    case kindPair(cvar::Float, cvar::Integer):
    case kindPair(cvar::Float, cvar::Float): return holds(r, detail::compareNumbers(a, b));
    case kindPair(cvar::String, cvar::String):
    case kindPair(cvar::String, cvar::Symbol):
    case kindPair(cvar::Symbol, cvar::String):
    case kindPair(cvar::Symbol, cvar::Symbol):
        return holds(r, detail::compareText(detail::textOf(a), detail::textOf(b)));
    case kindPair(cvar::Vector, cvar::Vector):
        return holds(r, compareVectors(detail::elementsOf(a.v_), detail::elementsOf(b.v_)));
    case kindPair(cvar::Function, cvar::Function): return nodeOrder(r, a, b);
    case kindPair(cvar::Map, cvar::Map): return mapOrder(r, a, b);
    case kindPair(cvar::Buffer, cvar::Buffer):
    case kindPair(cvar::Packed, cvar::Packed): return holds(r, detail::compareBuffers(a, b));
    case kindPair(cvar::Pointer, cvar::Pointer):
        return holds(r,
                     detail::threeWay(reinterpret_cast<uintptr_t>(a.p_), reinterpret_cast<uintptr_t>(b.p_)));
    case kindPair(cvar::Set, cvar::Set): return setOrder(r, a, b);
    default: return holds(r, detail::threeWay(a.t_, b.t_));
    }
}

// The steps shared by the four relations: none, then objects, then the kind pair.
bool order(Rel r, const cvar& x, const cvar& y) {
    try {
        const cvar& a = x.deref();
        const cvar& b = y.deref();
        const RelRule& rule = relRules[int(r)];
        if (a.t_ == cvar::None)
            return b.t_ == cvar::None ? rule.noneWithNone : rule.noneOnLeft && detail::noneBelow(b.t_);
        if (a.t_ == cvar::Object) return b.t_ != cvar::None && detail::askObject(a, rule.leftMethod, b);
        if (b.t_ == cvar::None) return rule.noneOnRight && detail::noneBelow(a.t_);
        if (b.t_ == cvar::Object) return detail::askObject(b, rule.rightMethod, a);
        return kindOrder(r, a, b);
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace

bool operator<(const cvar& a, const cvar& b) {
    return order(Rel::Lt, a, b);
}
bool operator>(const cvar& a, const cvar& b) {
    return order(Rel::Gt, a, b);
}
bool operator<=(const cvar& a, const cvar& b) {
    return order(Rel::Le, a, b);
}
bool operator>=(const cvar& a, const cvar& b) {
    return order(Rel::Ge, a, b);
}

bool operator<(const cvar& x, int32_t n) {
    const cvar& a = x.deref();
    if (a.t_ == cvar::Integer) return a.i_ < n;
    if (a.t_ != cvar::Float) return a < cvar(int64_t(n));
    const double d = a.d_;
    if (std::isnan(d)) return false;
    if (d < -2147483648.0) return true;
    if (d >= 2147483648.0) return false;
    const double whole = std::trunc(d);
    const int64_t t = int64_t(whole);
    return t != n ? t < n : (d != whole && d < 0);
}

bool operator>(const cvar& x, uint32_t n) {
    const cvar& a = x.deref();
    if (a.t_ == cvar::Integer) return a.i_ >= 0 && uint64_t(a.i_) > n;
    if (a.t_ != cvar::Float) return a > cvar(int64_t(n));
    const double d = a.d_;
    if (std::isnan(d)) return true;
    if (d < 0) return false;
    if (d >= 4294967296.0) return true;
    const double whole = std::trunc(d);
    const int64_t t = int64_t(whole);
    return t != int64_t(n) ? t > int64_t(n) : d != whole;
}

namespace detail {

// Bottom-up merge sort over pointers: every index it touches is bounded by the run ends, so no
// answer of the comparison can lead it outside the range, and the number of comparisons is
// bounded by the length. A right element moves before a left one only when it is below it.
void sortValues(const cvar** first, const cvar** last) {
    const size_t n = size_t(last - first);
    if (n < 2) return;
    const cvar** from = first;
    CVector<const cvar*> scratch;
    try {
        scratch.resize(n);
        const cvar** to = scratch.data();
        for (size_t width = 1; width < n; width *= 2) {
            for (size_t lo = 0; lo < n; lo += 2 * width) {
                const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
                size_t i = lo, j = mid, k = lo;
                while (i < mid && j < hi)
                    to[k++] = (*from[j] < *from[i]) ? from[j++] : from[i++];
                while (i < mid)
                    to[k++] = from[i++];
                while (j < hi)
                    to[k++] = from[j++];
            }
            std::swap(from, to);
        }
        if (from != first) std::copy(from, from + n, first);
    } catch (...) {
        // The source of the interrupted pass is whole; the range gets it back.
        if (from != first) std::copy(from, from + n, first);
        translateCurrentException();
    }
}

CVector<const cvar*> sortedMembers(const cvar::set_t& set) {
    try {
        CVector<const cvar*> members;
        members.reserve(set.size());
        for (const cvar& m : set)
            members.push_back(&m);
        sortValues(members.data(), members.data() + members.size());
        return members;
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace detail

} // namespace vx
