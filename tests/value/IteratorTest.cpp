// Iterator objects over vectors, nodes, maps and sets, and erasing ranges from values.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "support/ErrorOf.h"
#include "vx/cvar.h"

using vx::cstr;
using vx::cvar;

namespace {

cvar send(const cvar& it, const char* method) {
    return it.call(cvar::cfunc(method));
}
// Sends EQ to the first value instead of using ==, so a must be an object that answers this
// method.
bool same(const cvar& a, const cvar& b) {
    return bool(a.call(cvar::cfunc("EQ", b)));
}
// The method replies with a signed integer; the cast through int64_t and back recovers the full
// unsigned 64 bits.
uint64_t iteratorHash(const cvar& it) {
    return uint64_t(int64_t(send(it, "Hash")));
}

// The integers a vector or node iterator range walks over, read through "Star".
std::vector<int> walkIntegers(cvar& container) {
    std::vector<int> seen;
    // One end iterator serves the whole walk, which is sound because nothing in the loop changes
    // the container's size.
    const cvar end = container.end_();
    for (cvar it = container.begin_(); !same(it, end); send(it, "Inc")) {
        const cvar element = send(it, "Star");
        // Star returns a reference for these containers, and the conversion to int reads through
        // it.
        seen.push_back(int(element));
    }
    return seen;
}

cvar::map_t mapOfInts(std::initializer_list<std::pair<const char*, int>> entries) {
    cvar::map_t m;
    for (const auto& [k, v] : entries)
        m.emplace(k, cvar(v));
    return m;
}

cvar::set_t setOfInts(std::initializer_list<int> members) {
    cvar::set_t s;
    for (int m : members)
        s.insert(cvar(m));
    return s;
}

// The container's address is hashed first, and that hash is the seed for hashing the element's
// address. Callers pass null as the element for an end iterator, so all end positions of one
// container share a hash.
uint64_t expectedHash(const void* container, const void* element) {
    const uint64_t c = uint64_t(reinterpret_cast<uintptr_t>(container));
    const uint64_t p = uint64_t(reinterpret_cast<uintptr_t>(element));
    return vx::detail::fastHash64(&p, 8, vx::detail::fastHash64(&c, 8, vx::cSymbolSeed));
}

// ---- vectors and nodes ----

TEST(VectorIterator, WalksAndWritesThroughStar) {
    cvar v = cvar::vector_t{cvar(1), cvar(2), cvar(3)};
    EXPECT_EQ(walkIntegers(v), (std::vector<int>{1, 2, 3}));

    cvar it = v.begin_();
    send(it, "Inc");
    // The reply refers to the element itself, not to a copy, so the write below must show up in
    // the vector.
    cvar element = send(it, "Star");
    ASSERT_EQ(element.tag(), cvar::Reference);
    *element.ref_ = 20;
    EXPECT_EQ(int(v[1]), 20);
}

TEST(VectorIterator, StarOfAReferenceElementIsItsTarget) {
    cvar target = 9;
    cvar v = cvar::vector_t{cvar::reference(target)};
    // The iterator is a temporary, yet the reply remains usable because it points at target. An
    // element that is already a reference is passed on as it is, and no reference to a reference
    // is made.
    const cvar element = send(v.begin_(), "Star");
    ASSERT_EQ(element.tag(), cvar::Reference);
    EXPECT_EQ(element.ref_, &target);
}

TEST(VectorIterator, EmptyVectorBeginIsEndAndRefusesToMove) {
    cvar v = cvar::vector_t{};
    const cvar begin = v.begin_(), end = v.end_();
    EXPECT_TRUE(same(begin, end));
    EXPECT_FALSE(bool(begin.call(cvar::cfunc("NE", end))));
    // Both iterators stand at the end of an empty vector, so reading and both ways of stepping
    // must be refused for each.
    for (const cvar* it : {&begin, &end})
        for (const char* method : {"Star", "Inc", "PostInc"})
            EXPECT_EQ(errorOf([&] { send(*it, method); }), "iterator is at the end of its container")
                << method;
}

TEST(VectorIterator, PostIncReturnsTheOldPosition) {
    cvar v = cvar::vector_t{cvar(1), cvar(2)};
    cvar it = v.begin_();
    // PostInc hands back a separate iterator at the old position and moves the one it was sent to,
    // so old reads 1 while it reads 2.
    const cvar old = send(it, "PostInc");
    EXPECT_NE(dynamic_cast<cvar::VecItr*>(old.asObject()), nullptr);
    EXPECT_EQ(int(send(old, "Star")), 1);
    EXPECT_EQ(int(send(it, "Star")), 2);
    EXPECT_TRUE(same(old, v.begin_()));
}

TEST(VectorIterator, NodeArgumentsAndFind) {
    cvar node = cvar::cfunc("f", 1, 2, 3);
    EXPECT_EQ(walkIntegers(node), (std::vector<int>{1, 2, 3}));
    cvar found = node.find(cvar(2.0)); // value equality across integer and float
    EXPECT_EQ(int(send(found, "Star")), 2);
    // A value that is not found gives the end position, not an error.
    EXPECT_TRUE(same(node.find(cvar(9)), node.end_()));

    cvar v = cvar::vector_t{cvar("a"), cvar("b"), cvar("b")};
    cvar second = v.begin_();
    // After one step this stands on index 1. A search that returned the later "b" at index 2 would
    // not compare equal.
    send(second, "Inc");
    EXPECT_TRUE(same(v.find(cvar("b")), second)); // the first match
}

TEST(VectorIterator, Equality) {
    cvar a = cvar::vector_t{cvar(1)}, b = cvar::vector_t{cvar(1)};
    const cvar ia = a.begin_();
    EXPECT_FALSE(same(ia, b.begin_())); // equal contents, other container
    EXPECT_TRUE(same(ia, a.begin_()));
    cvar iaCopy = a.begin_();
    EXPECT_TRUE(same(ia, cvar::reference(iaCopy))); // one reference is looked through
    // An argument that is no iterator makes EQ answer false; it does not throw.
    EXPECT_FALSE(same(ia, cvar(1)));
    cvar s = setOfInts({1});
    EXPECT_FALSE(same(ia, s.begin_())); // another iterator class
    EXPECT_TRUE(bool(ia.call(cvar::cfunc("NE", b.begin_()))));
    // The value equality asks the iterator.
    EXPECT_TRUE(ia == a.begin_());
}

TEST(VectorIterator, Hash) {
    cvar v = cvar::vector_t{cvar(1), cvar(2)};
    EXPECT_EQ(iteratorHash(v.begin_()), expectedHash(v.v_, v.v_->data()));
    // The end is hashed with a null element address, not with the address one past the last
    // element.
    EXPECT_EQ(iteratorHash(v.end_()), expectedHash(v.v_, nullptr));
    EXPECT_EQ(iteratorHash(v.begin_()), iteratorHash(v.begin_()));
    EXPECT_NE(iteratorHash(v.begin_()), iteratorHash(v.end_()));
}

TEST(VectorIterator, WithoutContainerStepsButCannotHash) {
    cvar::vector_t v{cvar(1), cvar(2)};
    // The creator takes the address of a position variable, so the pointer itself needs a name
    // here.
    cvar* position = v.data();
    // With a single argument the iterator knows its position but not its container. Star and Inc
    // need only the position, while Hash needs the container's address and has to refuse.
    cvar it(cvar::construct_("VecItr__", cvar::vector_t{cvar::pointer(&position)}));
    EXPECT_EQ(int(send(it, "Star")), 1);
    send(it, "Inc");
    EXPECT_EQ(int(send(it, "Star")), 2);
    EXPECT_EQ(errorOf([&] { send(it, "Hash"); }), "hashing an iterator requires its container");
    EXPECT_EQ(position, v.data()); // the creator copied the position
}

TEST(Iterator, MethodTable) {
    cvar v = cvar::vector_t{cvar(1)};
    cvar m = mapOfInts({{"a", 1}});
    cvar::map_t::iterator position = m.m_->begin();
    // This class is given the address of a map iterator variable and works on that variable, so
    // position has to outlive it.
    cvar byPointer(
        cvar::construct_("MapItrPtr__", cvar::vector_t{cvar::pointer(&position), cvar::pointer(m.m_)}));
    struct Case {
        cvar::cfunc node;
        bool known;
    };
    // A method is known by its name together with its number of arguments: EQ and NE take exactly
    // one, the others none. So Inc(1) and a bare EQ count as unknown.
    const Case cases[] = {
        {cvar::cfunc("Inc"), true},       {cvar::cfunc("PostInc"), true}, {cvar::cfunc("Star"), true},
        {cvar::cfunc("Hash"), true},      {cvar::cfunc("EQ", 1), true},   {cvar::cfunc("NE", 1), true},
        {cvar::cfunc("Inc", 1), false},   {cvar::cfunc("EQ"), false},     {cvar::cfunc("Frob"), false},
        {cvar::cfunc("EQ", 1, 2), false},
    };
    for (cvar* container : {&v, &m}) {
        const cvar iterator = container->begin_();
        for (const Case& c : cases) {
            // What has reports must agree with what call does: the nodes it denies are the ones
            // that call rejects, with the node's text in the message.
            EXPECT_EQ(iterator.asObject()->has(c.node), c.known) << c.node.dump();
            EXPECT_EQ(byPointer.asObject()->has(c.node), c.known) << c.node.dump();
            if (!c.known) {
                EXPECT_EQ(errorOf([&] { iterator.call(c.node); }), "invalid function: " + c.node.dump());
            }
        }
    }
    EXPECT_EQ(errorOf([&] { byPointer.call(cvar::cfunc("Inc", 1)); }), "invalid function: Inc(1)");
}

TEST(Iterator, CreatorsRefuseBadArguments) {
    cvar* position = nullptr;
    // This pointer is null and is passed as such, while for position above its address is passed,
    // which is not null even though position is.
    cvar::map_t::iterator* noMapPosition = nullptr;
    cvar::vector_t v;
    struct Case {
        const char* className;
        cvar::vector_t args;
        const char* message;
    };
    // The rows cover a wrong number of arguments, a null where the position's address belongs, and
    // values that are not pointers, in the first place and in the second.
    const Case cases[] = {
        {"VecItr__", {}, "invalid arguments"},
        {"VecItr__", {cvar::pointer(&position), cvar::pointer(&v), cvar::pointer(&v)}, "invalid arguments"},
        {"SetItr__", {}, "invalid arguments"},
        {"VecItr__", {cvar::pointer(nullptr)}, "null iterator pointer"},
        {"SetItr__", {cvar::pointer(nullptr), cvar::pointer(&v)}, "null iterator pointer"},
        {"MapItr__", {cvar::pointer(nullptr)}, "null iterator pointer"},
        {"MapItrPtr__", {cvar::pointer(noMapPosition)}, "null map iterator pointer"},
        {"VecItr__", {cvar(1)}, "var holds a non-pointer"},
        {"VecItr__", {cvar::pointer(&position), cvar("v")}, "var holds a non-pointer"},
    };
    for (const Case& c : cases) {
        // The table is const and the arguments are moved into the call, so a copy is made to give
        // away.
        cvar::vector_t args = c.args;
        EXPECT_EQ(errorOf([&] { cvar::construct_(c.className, std::move(args)); }), c.message) << c.className;
    }
}

TEST(Iterator, RefusedKinds) {
    cvar n = 3;
    EXPECT_EQ(errorOf([&] { n.begin_(); }), "invalid operation: begin_");
    EXPECT_EQ(errorOf([&] { n.end_(); }), "invalid operation: end_");
    EXPECT_EQ(errorOf([&] { n.find(cvar(3)); }), "invalid operation: find");
    // A string has a size and a range erase, but it offers no iterators.
    cvar s = "text";
    EXPECT_EQ(errorOf([&] { s.begin_(); }), "invalid operation: begin_");
}

TEST(Iterator, ReferencesAreFollowed) {
    cvar v = cvar::vector_t{cvar(4)};
    cvar ref = cvar::reference(v);
    // Both iterators belong to v itself; one tied to the reference would compare as being in
    // another container.
    EXPECT_TRUE(same(ref.begin_(), v.begin_()));
    EXPECT_TRUE(same(ref.find(cvar(4)), v.begin_()));
}

// ---- maps ----

TEST(MapIterator, WalkStarAndFind) {
    cvar m = mapOfInts({{"a", 1}, {"b", 2}, {"c", 3}});
    // The container's order is unspecified, so the entries are collected in a sorted map before
    // they are compared.
    std::map<std::string, int> seen;
    const cvar end = m.end_();
    for (cvar it = m.begin_(); !same(it, end); send(it, "Inc")) {
        // For a map, Star builds a new two-entry map holding "key" and "value", unlike the vector
        // iterator, which refers to its element.
        cvar entry = send(it, "Star");
        ASSERT_TRUE(entry.isMap());
        EXPECT_EQ(entry.m_->size(), 2u);
        seen[static_cast<const cstr&>(entry.m_->at("key"))] = int(entry.m_->at("value"));
        entry.m_->at("value") = 99; // a copy: the container is untouched
    }
    EXPECT_EQ(seen, (std::map<std::string, int>{{"a", 1}, {"b", 2}, {"c", 3}}));
    EXPECT_EQ(int(m.m_->at("b")), 2);

    const cvar found = m.find(cvar(cvar::csym("b")));
    EXPECT_EQ(int(send(found, "Star").m_->at("value")), 2);
    EXPECT_TRUE(same(m.find(cvar("zz")), end));
    // A symbol works as a key just as a string does, but a key of another kind is an error and not
    // a failed search.
    EXPECT_EQ(errorOf([&] { m.find(cvar(1)); }), "var holds a non-string");
}

TEST(MapIterator, EqualityAndHash) {
    cvar m = mapOfInts({{"k", 1}});
    EXPECT_FALSE(same(m.begin_(), m.find(cvar("missing"))));
    EXPECT_TRUE(same(m.begin_(), m.find(cvar("k"))));
    EXPECT_TRUE(same(m.end_(), m.find(cvar("missing"))));
    // The element address for a map is that of the stored key and value pair.
    EXPECT_EQ(iteratorHash(m.begin_()), expectedHash(m.m_, &*m.m_->begin()));
    EXPECT_EQ(iteratorHash(m.end_()), iteratorHash(m.find(cvar("missing"))));
    cvar empty = cvar::map_t{};
    EXPECT_TRUE(same(empty.begin_(), empty.end_()));
    EXPECT_EQ(errorOf([&] { send(empty.begin_(), "Star"); }), "iterator is at the end of its container");
}

TEST(MapIterator, PointerIteratorAdvancesTheCallersPosition) {
    cvar m = mapOfInts({{"a", 1}, {"b", 2}});
    cvar::map_t& map = *m.m_;
    cvar::map_t::iterator position = map.begin();
    // The iterator made here keeps no position of its own but works on the variable p points to,
    // so both p and map must remain valid while it is in use.
    const auto byPointer = [&](cvar::map_t::iterator* p) {
        return cvar(cvar::construct_("MapItrPtr__", cvar::vector_t{cvar::pointer(p), cvar::pointer(&map)}));
    };
    const cvar it = byPointer(&position);

    EXPECT_EQ(static_cast<const cstr&>(send(it, "Star").m_->at("key")), position->first);
    // The old position comes back as an ordinary MapItr with its own copy, so it stays on the
    // first entry while the caller's variable moves to the second. Had it shared the variable, it
    // would have moved too.
    const cvar old = send(it, "PostInc");
    EXPECT_NE(dynamic_cast<cvar::MapItr*>(old.asObject()), nullptr);
    EXPECT_EQ(std::next(map.begin()), position);
    EXPECT_TRUE(same(old, m.begin_()));

    cvar::map_t::iterator other = position;
    EXPECT_TRUE(same(it, byPointer(&other))); // same current node through another variable
    EXPECT_FALSE(same(it, old));              // a map iterator is not a pointer iterator
    EXPECT_TRUE(bool(it.call(cvar::cfunc("NE", old))));
    EXPECT_EQ(iteratorHash(it), expectedHash(&map, &*position));

    // The map has two entries and position stands on the second, so this step reaches the end and
    // the next one must be refused.
    send(it, "Inc");
    EXPECT_EQ(position, map.end());
    EXPECT_EQ(errorOf([&] { send(it, "Inc"); }), "iterator is at the end of its container");
    // Two pointer iterators at the end are equal as well, although there is no entry to compare.
    other = map.end();
    EXPECT_TRUE(same(it, byPointer(&other)));
}

// ---- sets ----

TEST(SetIterator, WalkFindEqualityAndHash) {
    cvar s = setOfInts({1, 2, 3});
    // A multiset, so that a member visited twice would show as a duplicate.
    std::multiset<int> seen;
    const cvar end = s.end_();
    for (cvar it = s.begin_(); !same(it, end); send(it, "Inc"))
        seen.insert(int(send(it, "Star")));
    EXPECT_EQ(seen, (std::multiset<int>{1, 2, 3}));

    const cvar two = s.find(cvar(2));
    const cvar member = send(two, "Star");
    EXPECT_EQ(member.tag(), cvar::Integer); // a copy, not a reference
    EXPECT_EQ(int(member), 2);
    EXPECT_TRUE(same(s.find(cvar(9)), end));
    // A failed search and end_ both give the end position, so their hashes must match too.
    EXPECT_EQ(iteratorHash(s.find(cvar(9))), iteratorHash(s.end_()));
    EXPECT_EQ(iteratorHash(two), expectedHash(s.set_, &*s.set_->find(cvar(2))));
}

// ---- objects ----

// Answers the range words with a record of what it was sent.
class RangeObject : public cvar::CObject {
public:
    // The reply is the number of arguments, which lets the test tell the calls apart: 0 for begin
    // and end, 1 for find. Any other name goes to the base class.
    cvar call(const cvar::cfunc& method) override {
        if (method.name == "begin" || method.name == "end" || method.name == "find" ||
            method.name == "erase") {
            last = method;
            return cvar(int64_t(method.args.size()));
        }
        return callUnknown(method);
    }
    // Denies every method, and yet the range calls in the test below arrive, so they are sent
    // without relying on this answer.
    bool has(const cvar::cfunc&) override { return false; }
    cvar::cfunc last{"none"};
};

TEST(Iterator, ObjectsAreAsked) {
    // The raw pointer is kept to look at the record, and is used only while o holds the object.
    auto* object = new RangeObject;
    cvar o(object);
    EXPECT_EQ(int(o.begin_()), 0);
    EXPECT_EQ(object->last.dump(), "begin()");
    EXPECT_EQ(int(o.end_()), 0);
    EXPECT_EQ(object->last.dump(), "end()");
    EXPECT_EQ(int(o.find(cvar(7))), 1);
    EXPECT_EQ(object->last.dump(), "find(7)");
    cvar first = 1;
    // The object receives the reference as a reference. Looking through it, as the built-in
    // containers do for iterators, is left to the object.
    o.erase(cvar::reference(first), cvar(2));
    ASSERT_EQ(object->last.name, "erase");
    ASSERT_EQ(object->last.args.size(), 2u);
    EXPECT_EQ(object->last.args[0].tag(), cvar::Reference); // copies of the values as given
    EXPECT_EQ(int(object->last.args[1]), 2);
}

// ---- erasing ranges ----

TEST(EraseRange, Strings) {
    struct Case {
        cvar position, count;
        const char* result;
    };
    // A count that runs past the end is cut short: from position 1 of "abcd", a count of 10
    // removes "bcd". A position equal to the length, 4, is still valid and removes nothing.
    const Case cases[] = {
        {cvar(1), cvar(2), "ad"},   {cvar(1), cvar(10), "a"}, {cvar(0), cvar(0), "abcd"},
        {cvar(4), cvar(3), "abcd"}, {cvar(0), cvar(4), ""},
    };
    for (const Case& c : cases) {
        cvar s = "abcd";
        s.erase(c.position, c.count);
        EXPECT_EQ(static_cast<const cstr&>(s), c.result);
    }

    cvar two = 2;
    cvar s = "abcd";
    cvar ref = cvar::reference(s);
    // The erasure acts on s through the reference and removes the first two characters.
    ref.erase(cvar(0), cvar::reference(two)); // one reference on an argument is looked through
    EXPECT_EQ(static_cast<const cstr&>(s), "cd");

    // Both arguments must be integers and not negative. 1.0 is refused although its value is
    // whole; numbers and strings are not converted here.
    const cvar refused[][2] = {
        {cvar(-1), cvar(1)},  {cvar(1), cvar(-1)}, {cvar(1.0), cvar(1)},
        {cvar(1), cvar("2")}, {cvar(), cvar(1)},
    };
    for (const auto& args : refused) {
        cvar t = "abcd";
        EXPECT_EQ(errorOf([&] { t.erase(args[0], args[1]); }),
                  "string erasure requires nonnegative position and count");
        EXPECT_EQ(static_cast<const cstr&>(t), "abcd");
    }

    cvar t = "abcd";
    try {
        // 9 is a nonnegative integer and so passes the check on kinds, but it lies beyond the
        // length of 4 and is reported as out of range.
        t.erase(cvar(9), cvar(1));
        FAIL() << "no error";
    } catch (const vx::COutOfRangeError& e) {
        EXPECT_EQ(e.message(), "basic_string");
    }
    EXPECT_EQ(static_cast<const cstr&>(t), "abcd");
}

TEST(EraseRange, Vectors) {
    cvar v = cvar::vector_t{cvar(1), cvar(2), cvar(3)};
    // These two are used until the erasure that starts at second. That works because the empty
    // erase and the refused ones leave the vector as it was.
    const cvar begin = v.begin_(), end = v.end_();
    v.erase(begin, begin);
    EXPECT_EQ(v.size(), 3u);

    cvar other = cvar::vector_t{cvar(1), cvar(2), cvar(3)};
    cvar s = setOfInts({1});
    struct Refusal {
        cvar first, last;
        const char* message;
    };
    // Two iterators of this vector in the wrong order get a message of their own. One foreign
    // iterator on either side is enough for the other message, and so are arguments that are no
    // vector iterators.
    const Refusal refusals[] = {
        {end, begin, "reversed iterator range"},
        {begin, other.end_(), "range iterators do not belong to this container"},
        {other.begin_(), end, "range iterators do not belong to this container"},
        {cvar(0), cvar(1), "range iterators do not belong to this container"},
        {s.begin_(), s.end_(), "range iterators do not belong to this container"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(errorOf([&] { v.erase(r.first, r.last); }), r.message);
        EXPECT_EQ(v.size(), 3u);
    }

    cvar second = v.find(cvar(2));
    v.erase(cvar::reference(second), end); // iterators may be given through one reference
    EXPECT_EQ(walkIntegers(v), (std::vector<int>{1}));

    cvar w = cvar::vector_t{cvar(1), cvar(2), cvar(3), cvar(4)};
    // The range excludes its last position: 2 and 3 go, 4 stays.
    w.erase(w.find(cvar(2)), w.find(cvar(4)));
    EXPECT_EQ(walkIntegers(w), (std::vector<int>{1, 4}));
}

TEST(EraseRange, NodesAreRehashed) {
    cvar node = cvar::cfunc("f", 1, 2, 3);
    node.erase(node.find(cvar(2)), node.end_());
    EXPECT_EQ(walkIntegers(node), (std::vector<int>{1}));
    // A node stores its hash, so after losing arguments it must carry the same one as a freshly
    // built f(1).
    EXPECT_TRUE(node.f_->hash == cvar::cfunc("f", 1).hash);

    cvar::vector_t args;
    for (int i = 0; i < 17; ++i)
        args.push_back(cvar(i));
    // Starts with 17 arguments, 0 to 16, so erasing from the one that equals 16 leaves 16.
    cvar wide = cvar::cfunc("g", std::move(args));
    wide.erase(wide.find(cvar(16)), wide.end_());
    EXPECT_EQ(wide.size(), 16u);
    // For this node the expected hash covers only the name "g", under a seed with all bits set;
    // the 16 arguments take no part in it.
    EXPECT_TRUE(wide.f_->hash == vx::cMurmurHash3("g", 1, ~uint64_t(0)));
    EXPECT_EQ(errorOf([&] { wide.erase(wide.end_(), wide.begin_()); }), "reversed iterator range");
}

TEST(EraseRange, Maps) {
    cvar m = mapOfInts({{"a", 1}, {"b", 2}, {"c", 3}});
    cvar::map_t& map = *m.m_;
    // Positions by iteration order, which the standard library chooses.
    const cstr firstKey = map.begin()->first, lastKey = std::next(map.begin(), 2)->first;

    cvar other = mapOfInts({{"a", 1}});
    cvar s = setOfInts({1});
    // A pointer iterator is refused by erase even when it stands in this very map, because it is
    // of another class than the iterators that begin_ and end_ return.
    cvar::map_t::iterator position = map.begin();
    const cvar byPointer(
        cvar::construct_("MapItrPtr__", cvar::vector_t{cvar::pointer(&position), cvar::pointer(&map)}));
    struct Refusal {
        cvar first, last;
        const char* message;
    };
    // Map positions cannot be compared with <, yet a range is still refused as reversed when its
    // last position comes before its first in iteration order.
    const Refusal refusals[] = {
        {m.end_(), m.begin_(), "reversed iterator range"},
        {m.find(cvar(lastKey)), m.find(cvar(firstKey)), "reversed iterator range"},
        {m.begin_(), other.end_(), "range iterators do not belong to this container"},
        {s.begin_(), s.end_(), "range iterators do not belong to this container"},
        {byPointer, m.end_(), "range iterators do not belong to this container"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(errorOf([&] { m.erase(r.first, r.last); }), r.message);
        EXPECT_EQ(map.size(), 3u);
    }

    // Equal positions form an empty range, which is accepted and removes nothing.
    m.erase(m.find(cvar(firstKey)), m.find(cvar(firstKey)));
    EXPECT_EQ(map.size(), 3u);
    // From the first entry up to, but not including, the third, so two of the three go and lastKey
    // remains.
    m.erase(m.find(cvar(firstKey)), m.find(cvar(lastKey)));
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, lastKey);
    m.erase(m.begin_(), m.end_());
    EXPECT_TRUE(map.empty());
}

TEST(EraseRange, Sets) {
    cvar s = setOfInts({1, 2, 3});
    cvar::set_t& set = *s.set_;
    // These are copies, so lastMember can still be compared after the range has been erased.
    // Stepping by 2 relies on the set having three members.
    const cvar firstMember = *set.begin(), lastMember = *std::next(set.begin(), 2);
    cvar v = cvar::vector_t{cvar(1)};
    EXPECT_EQ(errorOf([&] { s.erase(s.find(lastMember), s.find(firstMember)); }), "reversed iterator range");
    EXPECT_EQ(errorOf([&] { s.erase(v.begin_(), v.end_()); }),
              "range iterators do not belong to this container");
    EXPECT_EQ(set.size(), 3u);

    s.erase(s.begin_(), s.find(lastMember));
    ASSERT_EQ(set.size(), 1u);
    EXPECT_TRUE(*set.begin() == lastMember);
}

TEST(EraseRange, OtherKindsAreRefused) {
    // Null is refused with the same message as the numbers and the boolean, and the kind is
    // rejected whatever the arguments are.
    for (cvar v : {cvar(1), cvar(2.5), cvar(), cvar(true)})
        EXPECT_EQ(errorOf([&] { v.erase(cvar(0), cvar(1)); }), "invalid operation: erase range");
}

} // namespace
