// Properties of equality, ordering and hashing over generated nested values of every comparable
// kind: equal values hash alike, != negates ==, the ordering agrees with equality where it is a
// total order, and value sets keep exactly one of each group of equal values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>

#include "CompareSupport.h"

using namespace comparetest;

namespace {

// splitmix64: a small fixed generator, so every run sees the same values.
struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The range is 0 to n - 1, and n must not be zero because it is the divisor. The slight modulo
    // bias does not matter for picking samples.
    size_t below(size_t n) { return size_t(next() % n); }
    bool chance(size_t inN) { return below(inN) == 0; }
};

// Stands in for the value it wraps through the comparison and hash methods.
class Proxy : public cvar::CObject {
public:
    explicit Proxy(cvar inner) : inner_(std::move(inner)) {}
    // Each operator is answered by applying the same operator to the wrapped value, with the proxy
    // as the left operand. "Hash" has to be handled before args.at(0), since twinOf calls it with
    // no arguments and at() would throw.
    cvar call(const cvar::cfunc& m) override {
        const std::string& n = m.name;
        if (n == "Hash") return inner_;
        const cvar& other = m.args.at(0);
        if (n == "EQ") return cvar(inner_ == other);
        if (n == "NE") return cvar(inner_ != other);
        if (n == "LT") return cvar(inner_ < other);
        if (n == "GT") return cvar(inner_ > other);
        if (n == "LE") return cvar(inner_ <= other);
        if (n == "GE") return cvar(inner_ >= other);
        return callUnknown(m);
    }
    // Keep this list in step with the names that call() handles.
    bool has(const cvar::cfunc& m) override {
        static const char* const methods[] = {"Hash", "EQ", "NE", "LT", "GT", "LE", "GE"};
        for (const char* name : methods)
            if (m.name == name) return true;
        return false;
    }

private:
    cvar inner_;
};

cvar proxyOf(cvar inner) {
    return cvar(static_cast<cvar::CObject*>(new Proxy(std::move(inner))));
}

// 9007199254740993 is 2^53 + 1, which no double can hold: converting it gives 9007199254740992.0,
// a value listed in floats. An integer-to-float comparison that simply converts would call the two
// equal. The int64 maximum likewise rounds up to 2^63.
const int64_t sampleIntegers[] = {-2,
                                  -1,
                                  0,
                                  1,
                                  2,
                                  3,
                                  9007199254740993,
                                  std::numeric_limits<int64_t>::min(),
                                  std::numeric_limits<int64_t>::max()};
// Both zeros are here because they are equal with different bits. 9223372036854775808.0 is one
// past the largest int64, while its negative is exactly the smallest.
const double floats[] = {0.0,
                         -0.0,
                         1.0,
                         2.0,
                         3.0,
                         2.5,
                         -2.5,
                         -1.0,
                         9007199254740992.0,
                         9223372036854775808.0,
                         -9223372036854775808.0,
                         HUGE_VAL,
                         -HUGE_VAL};
// The sample tables are kept short so that independent draws often collide and give equal values
// that were built separately.
const char* const texts[] = {"", "a", "b", "ab", "abc", "ba"};
const char* const names[] = {"f", "g", "fa"};
const char* const keys[] = {"a", "b", "c"};
const char* const byteStrings[] = {"", "a", "ab", "\xff"};
int cells[2];

// Generated values and the storage that references among them point into.
class Generator {
public:
    explicit Generator(uint64_t seed) : rng_{seed} {}

    // A value of any comparable kind. With `orderable`, no none and no maps anywhere: the ordering
    // is then a total order that agrees with equality.
    cvar value(int depth, bool orderable, bool nested = false) {
        // Cases 0 to 9 are leaves and the rest recurse with depth - 1, so at depth 0 only leaves
        // can be drawn and the recursion ends.
        const size_t kinds = depth > 0 ? 17 : 10;
        switch (rng_.below(kinds)) {
        case 0: return cvar();
        case 1: return cvar(rng_.chance(2));
        case 2:
        case 3: return cvar(sampleIntegers[rng_.below(std::size(sampleIntegers))]);
        case 4:
            // One draw in five from this case is a positive quiet NaN with a payload of 0 to 999,
            // so NaNs with different bits meet each other.
            if (rng_.chance(5)) return cvar(fromBits(0x7FF8000000000000ULL | rng_.below(1000)));
            return cvar(floats[rng_.below(std::size(floats))]);
        case 5: return cvar(texts[rng_.below(std::size(texts))]);
        case 6: return sym(texts[rng_.below(std::size(texts))]);
        case 7: return bytesOf(byteStrings[rng_.below(std::size(byteStrings))], rng_.chance(2));
        case 8: return cvar::pointer(&cells[rng_.below(2)]);
        case 9:
            // None is produced only inside another value. At the top level, or when orderable, one
            // of the first four integers takes its place.
            if (nested && !orderable) return cvar::none();
            return cvar(sampleIntegers[rng_.below(4)]);
        case 10:
        case 11: {
            cvar::vector_t v;
            for (size_t i = rng_.below(4); i > 0; --i)
                v.push_back(value(depth - 1, orderable, true));
            return cvar(std::move(v));
        }
        case 12: {
            cvar::vector_t args;
            for (size_t i = rng_.below(3); i > 0; --i)
                args.push_back(value(depth - 1, orderable, true));
            return cvar(cvar::cfunc(cstr(names[rng_.below(std::size(names))]), std::move(args)));
        }
        case 13: {
            // An orderable draw replaces the map with another value one level down. Passing nested
            // through unchanged keeps the top-level rule about none intact.
            if (orderable) return value(depth - 1, orderable, nested);
            cvar::map_t m;
            for (size_t i = rng_.below(4); i > 0; --i)
                m.emplace(cstr(keys[rng_.below(std::size(keys))]), value(depth - 1, orderable, true));
            return cvar(std::move(m));
        }
        case 14:
        case 15: {
            cvar::set_t s;
            for (size_t i = rng_.below(4); i > 0; --i)
                s.insert(value(depth - 1, orderable, true));
            return cvar(std::move(s));
        }
        default: {
            cvar inner = value(depth - 1, orderable, true);
            // The inner value was generated as nested, so it may be none even when this call is at
            // the top level, where 0 is returned instead.
            if (inner.isNone()) return nested ? std::move(inner) : cvar(0);
            // An object is returned as it is, so a proxy is not wrapped a second time.
            if (inner.isObject()) return inner;
            return rng_.chance(2) ? proxyOf(std::move(inner)) : refTo(std::move(inner));
        }
        }
    }

    // A value equal to `v` made another way: numbers of the other kind, text of the other kind,
    // containers built in another order, wrapped in a proxy or a reference.
    cvar twin(const cvar& original) {
        // References are followed first, so the twin is built from the target and does not share
        // the reference.
        const cvar& v = original.deref();
        cvar made = twinOf(v);
        // About one twin in six is wrapped, at every nesting level, because twinOf comes back here
        // for elements. None and objects are left bare.
        if (!made.isNone() && !made.isObject() && rng_.chance(6))
            return rng_.chance(2) ? proxyOf(made) : refTo(made);
        return made;
    }

private:
    // Another holding order for the entries of a map or the members of a set.
    template <class T> void shuffle(std::vector<T>& items) {
        // A Fisher-Yates pass: position i - 1 is swapped with one at or below it. Lists of zero or
        // one item are left alone.
        for (size_t i = items.size(); i > 1; --i)
            std::swap(items[i - 1], items[rng_.below(i)]);
        if (items.size() > 1 && rng_.chance(2)) std::reverse(items.begin(), items.end());
    }

    cvar refTo(cvar target) {
        // Adding at the end of a deque leaves references to its existing elements valid, where a
        // growing vector would move them. The generator must outlive each value it hands out, so
        // the tests declare it before their values.
        targets_.push_back(std::move(target));
        return cvar::reference(targets_.back());
    }

    cvar twinOf(const cvar& v) {
        switch (v.t_) {
        case cvar::Integer: {
            const double d = double(v.i_);
            // The bound is tested before the cast because the int64 maximum becomes 2^63 as a
            // double, and casting that back is undefined. The round trip then rejects integers
            // that lose digits: 3 becomes 3.0, but 9007199254740993 comes back as 9007199254740992
            // and stays an integer.
            const bool exact = d < 9223372036854775808.0 && int64_t(d) == v.i_;
            return exact ? cvar(d) : cvar(v.i_);
        }
        case cvar::Float: {
            const double d = v.d_;
            // The shift binds tighter than the OR, so 51 random bits fill the low mantissa. The
            // lowest bit is forced on, which keeps the result from being infinity, and the top
            // mantissa bit stays clear. The twin is thus a negative signaling NaN, unlike the
            // quiet positive ones from value().
            if (std::isnan(d)) return cvar(fromBits(0xFFF0000000000001ULL | rng_.next() >> 13));
            // A zero becomes the zero of the other sign and stays a float. This must come before
            // the whole-number case, which would turn it into integer 0.
            if (d == 0) return cvar(std::signbit(d) ? 0.0 : -0.0);
            // The range test guards the cast. Infinities equal their own trunc and are stopped
            // only by the range, as is 2^63, while -2^63 passes and becomes the smallest int64.
            if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                return cvar(int64_t(d));
            return cvar(d);
        }
        case cvar::String: return sym(v.s_->c_str());
        case cvar::Symbol: return cvar(v.sym_->name);
        case cvar::Vector: {
            cvar::vector_t out;
            for (const cvar& e : *v.v_)
                out.push_back(twin(e));
            return cvar(std::move(out));
        }
        case cvar::Function: {
            cvar::vector_t args;
            for (const cvar& e : v.f_->args)
                args.push_back(twin(e));
            return cvar(cvar::cfunc(v.f_->name, std::move(args)));
        }
        case cvar::Map: {
            std::vector<std::pair<cstr, cvar>> entries(v.m_->begin(), v.m_->end());
            shuffle(entries);
            cvar::map_t m;
            // Asking for extra buckets up front, along with the shuffled insertion, makes the
            // twin's internal layout likely to differ from the source's, so a result that depends
            // on iteration order shows up.
            m.rehash(31);
            for (const auto& [key, value] : entries)
                m.emplace(key, twin(value));
            return cvar(std::move(m));
        }
        case cvar::Set: {
            std::vector<cvar> members(v.set_->begin(), v.set_->end());
            shuffle(members);
            cvar::set_t s;
            s.rehash(29);
            for (const cvar& m : members)
                s.insert(twin(m));
            return cvar(std::move(s));
        }
        // A Proxy answers "Hash" with the value it wraps, so this unwraps it and twins the
        // content. It relies on the generator making no other kind of object.
        case cvar::Object: return twin(v.call(cvar::cfunc("Hash")));
        // Kinds with no second form here are simply copied.
        default: return cvar(v);
        }
    }

    // value() and twin() draw from this one stream, so adding or reordering calls changes
    // everything generated afterwards.
    Rng rng_;
    std::deque<cvar> targets_;
};

const uint64_t compareSeeds[] = {0, 12345, vx::cSymbolSeed};

void expectHashAlike(const cvar& a, const cvar& b, const std::string& what) {
    for (uint64_t s : compareSeeds) {
        EXPECT_EQ(cvar::hash(a, s), cvar::hash(b, s)) << what << " seed " << s;
        EXPECT_TRUE(cvar::hash128(a, s) == cvar::hash128(b, s)) << what << " seed " << s;
    }
    // This functor takes no seed, so one check outside the loop is enough.
    EXPECT_EQ(cvar::cset_hash()(a), cvar::cset_hash()(b)) << what;
}

std::string show(const cvar& a, const cvar& b) {
    return a.toString() + "  vs  " + b.toString();
}

// Generated values followed by a twin of each.
std::vector<cvar> pool(Generator& g, size_t n, bool orderable) {
    std::vector<cvar> values;
    for (size_t i = 0; i < n; ++i)
        values.push_back(g.value(3, orderable));
    for (size_t i = 0; i < n; ++i)
        values.push_back(g.twin(values[i]));
    return values;
}

TEST(CompareProperty, TwinsAreEqualAndHashAlike) {
    Generator g(1);
    for (int round = 0; round < 300; ++round) {
        // Even rounds use orderable values and odd rounds allow none and maps. Equality is checked
        // from both sides because the operands may be of different kinds, such as a proxy against
        // a plain value.
        const cvar v = g.value(3, round % 2 == 0);
        const cvar t = g.twin(v);
        const std::string what = show(v, t);
        EXPECT_TRUE(v == t) << what;
        EXPECT_TRUE(t == v) << what;
        EXPECT_FALSE(v != t) << what;
        EXPECT_FALSE(t != v) << what;
        expectHashAlike(v, t, what);
    }
}

TEST(CompareProperty, EqualityNegationSymmetryAndHashes) {
    Generator g(2);
    const std::vector<cvar> values = pool(g, 70, false);
    size_t equalPairs = 0;
    for (const cvar& a : values)
        for (const cvar& b : values) {
            const bool eq = a == b;
            if (eq) ++equalPairs;
            EXPECT_EQ(eq, !(a != b)) << show(a, b);
            EXPECT_EQ(eq, b == a) << show(a, b);
            if (eq) expectHashAlike(a, b, show(a, b));
        }
    // With 140 values, each matching itself and its twin already gives 280 pairs. The bound of 420
    // therefore demands over 140 more from separate draws, so the hash checks above are not
    // limited to twins.
    EXPECT_GT(equalPairs, 3 * values.size()) << "the pool should hold equal values made apart";
}

TEST(CompareProperty, OrderingAgreesWithEquality) {
    Generator g(3);
    const std::vector<cvar> values = pool(g, 70, true);
    for (const cvar& a : values)
        for (const cvar& b : values) {
            const bool eq = a == b, lt = a<b, gt = a> b;
            // Exactly one of the three relations must hold, which also rules out unordered pairs
            // such as a NaN that matches nothing.
            EXPECT_EQ(int(eq) + int(lt) + int(gt), 1) << show(a, b);
            EXPECT_EQ(gt, b < a) << show(a, b);
            EXPECT_EQ(a <= b, lt || eq) << show(a, b);
            EXPECT_EQ(a >= b, gt || eq) << show(a, b);
        }
    // Transitivity is sampled, since all triples of 140 values would be 2,744,000. A separate
    // generator leaves the stream of g untouched.
    Rng pick{4};
    for (int i = 0; i < 4000; ++i) {
        const cvar& a = values[pick.below(values.size())];
        const cvar& b = values[pick.below(values.size())];
        const cvar& c = values[pick.below(values.size())];
        if (b < c && (a < b || a == b)) {
            EXPECT_TRUE(a < c) << show(a, b) << "  vs  " << c.toString();
        }
    }
    std::vector<const cvar*> sorted;
    for (const cvar& v : values)
        sorted.push_back(&v);
    vx::detail::sortValues(sorted.data(), sorted.data() + sorted.size());
    // Neighbours may be equal because twins are present, hence <= and not <.
    for (size_t i = 1; i < sorted.size(); ++i)
        EXPECT_TRUE(*sorted[i - 1] <= *sorted[i]) << i;
}

TEST(CompareProperty, SetsKeepOneOfEachGroupOfEqualValues) {
    Generator g(5);
    for (int round = 0; round < 4; ++round) {
        const std::vector<cvar> values = pool(g, 60, false);
        // The expected groups are found by a linear scan using only ==, with no hashing, so they
        // check the set independently. The pointers stay valid because values is const and never
        // grows.
        std::vector<const cvar*> representatives;
        for (const cvar& v : values) {
            bool seen = false;
            for (const cvar* r : representatives)
                seen = seen || *r == v;
            if (!seen) representatives.push_back(&v);
        }
        cvar::set_t set;
        for (const cvar& v : values)
            set.insert(v);
        EXPECT_EQ(set.size(), representatives.size());
        for (const cvar& v : values) {
            const auto found = set.find(v);
            // ASSERT is needed here, as the next line dereferences the iterator.
            ASSERT_NE(found, set.end()) << v.toString();
            EXPECT_TRUE(*found == v) << v.toString();
        }
        // A set of the twins in another order is the same set.
        cvar::set_t twins;
        // The test runs before the decrement, so the unsigned index visits 119 down to 0 and stops
        // without wrapping.
        for (size_t i = values.size(); i-- > 0;)
            twins.insert(g.twin(values[i]));
        // The sets are moved only after the lookups are done, because set must not be relied on
        // afterwards.
        const cvar a(std::move(set)), b(std::move(twins));
        EXPECT_TRUE(a == b);
        EXPECT_FALSE(a != b);
        expectHashAlike(a, b, "sets of twins");
    }
}

} // namespace
