// Map access by key, membership, key proxies, erasing and the two merges.
#include <utility>

#include "AccessSupport.h"

using namespace access_test;

namespace {

// The check is non-fatal and a failure is reported at the line inside this helper, so the loops
// below add SCOPED_TRACE to tell which case failed.
void expectSame(const cvar& got, const cvar& expected) {
    EXPECT_TRUE(got == expected) << "got " << got.toString() << ", expected " << expected.toString();
}

// Shared by the whole table in ConstProxiesReadAndRefuseWrites: whichever operation asks a proxy
// of a const value for write access, the failure carries this text.
const char* const constWrite = "attempt to modify a const var through a proxy";

TEST(MapAccessTest, AtByKind) {
    cvar map = mapOf({{"k", cvar(1)}});
    cvar& entry = map.at("k");
    // Comparing addresses proves that at hands out the stored entry and not a copy, which is why
    // assigning 2 to it shows up in the const lookup that follows.
    EXPECT_EQ(&entry, &map.m_->at("k"));
    entry = cvar(2);
    EXPECT_EQ(int(std::as_const(map).at("k")), 2);
    cvar ref = cvar::reference(map);
    EXPECT_EQ(&ref.at("k"), &entry);

    // Unlike key access with operator[], at does not turn a null value into a map; it fails just
    // as for an integer or a vector. A missing key in a real map is a different failure, checked
    // separately.
    expectFailure([] { (void)cvar().at("k"); }, "var contains a non-map");
    expectFailure([] { (void)cvar(5).at("k"); }, "var contains a non-map");
    expectFailure([] { (void)cvar(cvar::vector_t()).at("k"); }, "var contains a non-map");
    expectKeyNotFound([] { (void)mapOf({}).at("k"); });
    // A tagged map is looked up by key, not through its tag.
    const cvar tagged = mapOf({{"#", mapOf({{"k", cvar(1)}})}});
    expectKeyNotFound([&] { (void)tagged.at("k"); });
}

TEST(MapAccessTest, AtOnObjects) {
    ScriptedObject* object;
    const cvar value = scripted(object);
    cvar stored(42);
    // The scripted method answers with a reference to stored, and at must follow it, so the caller
    // receives stored itself. The key reaches the method as a single String argument.
    object->referTo("at", stored);
    EXPECT_EQ(&value.at("key"), &stored);
    ASSERT_EQ(object->calls.size(), 1u);
    ASSERT_EQ(object->calls[0].args.size(), 1u);
    EXPECT_EQ(object->calls[0].args[0].t_, cvar::String);
    EXPECT_EQ(*object->calls[0].args[0].s_, "key");

    // An answer by value leaves at no lasting storage to return a reference to, so it has to fail
    // instead of returning the integer 1.
    object->on("at", [](const cvar::cfunc&) { return cvar(1); });
    expectFailure([&] { (void)value.at("key"); }, "object method must return a reference: at");
}

// Where at fails on the wrong kind, has answers false. The rows also fix what counts as a member:
// a map entry holding null is present, a map value "k" under another key is not, and a vector
// matches by string or symbol but not by the longer "kk".
TEST(MapAccessTest, HasNeverRefusesAKind) {
    cvar::set_t members;
    members.insert(cvar("k"));
    const struct {
        const char* what;
        cvar value;
        bool expected;
    } cases[] = {
        {"integer", cvar(1), false},
        {"null", cvar(), false},
        {"string k", cvar("k"), false},
        {"vector with k", cvar(cvar::vector_t(cvar("k"), cvar(1))), true},
        {"vector with symbol k", cvar(cvar::vector_t(cvar(cvar::csym("k")))), true},
        {"vector without k", cvar(cvar::vector_t(cvar("kk"), cvar(1))), false},
        {"map with k", mapOf({{"k", cvar()}}), true},
        {"map without k", mapOf({{"#", cvar("k")}}), false},
        {"set with k", cvar(std::move(members)), true},
        {"empty set", cvar(cvar::set_t()), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.has("k"), c.expected) << c.what;
        // The copy gives the reference a target of its own, so the same question is asked once
        // directly and once through a reference.
        cvar target(c.value);
        EXPECT_EQ(cvar::reference(target).has("k"), c.expected) << "reference to " << c.what;
    }
}

TEST(MapAccessTest, HasOnObjects) {
    ScriptedObject* object;
    const cvar value = scripted(object);
    // The method answers with the integers 1 and 0, which has accepts as booleans. The 0.5
    // scripted below is neither, so it is an error and not a true value.
    object->on("has", [](const cvar::cfunc& m) { return cvar(*m.args[0].s_ == "yes" ? 1 : 0); });
    EXPECT_TRUE(value.has("yes"));
    EXPECT_FALSE(value.has("no"));
    object->on("has", [](const cvar::cfunc&) { return cvar(0.5); });
    expectFailure([&] { (void)value.has("yes"); }, "var holds a non-boolean");
}

TEST(MapAccessTest, EnsureMap) {
    cvar null;
    // A null value becomes an empty map in place, and the returned map is the payload in m_. The
    // second call must return the same address, so an existing map is not replaced and references
    // to it stay usable.
    cvar::map_t& made = null.ensureMap();
    ASSERT_EQ(null.t_, cvar::Map);
    EXPECT_EQ(&made, null.m_);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(made.max_load_factor(), 1.0f);
    EXPECT_EQ(&null.ensureMap(), &made);

    cvar target;
    cvar ref = cvar::reference(target);
    // The null target becomes the map while the reference keeps its own tag; converting the
    // reference itself would cut it off from target.
    ref.ensureMap();
    EXPECT_EQ(ref.t_, cvar::Reference);
    EXPECT_EQ(target.t_, cvar::Map);

    // Null is the kind that gets converted; none() is refused like the others. Elements of an
    // initializer list are const, so the loop takes copies, and the tag comparison shows that a
    // refused call leaves the kind alone.
    for (cvar refused : {cvar::none(), cvar(1), cvar("s"), cvar(cvar::vector_t())}) {
        const uint8_t tag = refused.t_;
        expectFailure([&] { refused.ensureMap(); }, "var contains a non-map");
        EXPECT_EQ(refused.t_, tag);
    }
}

TEST(MapAccessTest, ProxyWritesInsertAndReplace) {
    cvar v;
    // The first assignment turns the null v into a map. The later write to "a" replaces 1 with 2,
    // so two entries remain and not three.
    v["a"] = 1;
    v[cstr("b")] = "text";
    v["a"] = 2;
    expectSame(v, mapOf({{"a", cvar(2)}, {"b", cvar("text")}}));

    // A missing key inserted for writing starts null.
    cvar& inserted = v["fresh"].ensure_();
    EXPECT_EQ(inserted.t_, cvar::Null);
    // ensure_ returns the entry inside the map, so a write through the reference would reach v.
    EXPECT_EQ(&inserted, &v.m_->at("fresh"));

    // Through a reference the target is written.
    cvar target;
    cvar ref = cvar::reference(target);
    ref["k"] = 5;
    EXPECT_EQ(ref.t_, cvar::Reference);
    expectSame(target, mapOf({{"k", cvar(5)}}));

    // One proxy assigned from another copies the value.
    v["c"] = v["a"];
    EXPECT_EQ(int(v["c"]), 2);
    v["a"] = 3;
    EXPECT_EQ(int(v["c"]), 2);

    cvar number(7);
    expectFailure([&] { number["k"] = 1; }, "var contains a non-map");
    // The refused write must not have converted the integer into a map.
    EXPECT_EQ(number.t_, cvar::Integer);
}

TEST(MapAccessTest, NestedWritesBuildIntermediateMaps) {
    cvar v;
    // One assignment builds two maps: v changes from null to a map, and the new null entry "a"
    // becomes a map as well before "b" is stored in it.
    v["a"]["b"] = 1;
    expectSame(v, mapOf({{"a", mapOf({{"b", cvar(1)}})}}));
    const cstr key = "deep";
    v["a"][key]["x"] = "y";
    EXPECT_EQ(static_cast<const cstr&>(v["a"]["deep"]["x"]), "y");

    // An existing non-map entry is not turned into a map.
    expectFailure([&] { v["a"]["b"]["c"] = 2; }, "var contains a non-map");
    // The refusal comes before the entry is touched, so "b" still holds 1.
    EXPECT_EQ(int(v["a"]["b"]), 1);
}

TEST(MapAccessTest, ReadsNeverInsert) {
    cvar v;
    // Non-const key access makes the value a map at once, even when the proxy is only read.
    expectKeyNotFound([&] { (void)int(v["missing"]); });
    ASSERT_EQ(v.t_, cvar::Map);
    // The failed read has turned v into a map but has not left an entry under "missing".
    EXPECT_TRUE(v.m_->empty());

    // This is the one entry v holds during the loop, so a size other than 1 after a read reveals
    // that looking up "k" inserted it.
    v["present"] = cvar::vector_t(cvar(1), cvar(2));
    const struct {
        const char* what;
        std::function<void()> read;
    } reads[] = {
        {"bool", [&] { (void)bool(v["k"]); }},
        {"int", [&] { (void)int(v["k"]); }},
        {"string", [&] { (void)static_cast<const cstr&>(v["k"]); }},
        {"vector", [&] { (void)static_cast<const cvar::vector_t&>(v["k"]); }},
        {"entry",
         [&] {
             const cvar& e = v["k"];
             (void)e;
         }},
        {"get_", [&] { (void)v["k"].get_(); }},
        {"nested", [&] { (void)int(std::as_const(v)["k"]["x"]); }},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.what);
        expectKeyNotFound(r.read);
        EXPECT_EQ(v.m_->size(), 1u);
    }
    EXPECT_EQ(static_cast<const cvar::vector_t&>(v["present"]).size(), 2u);
    // get_ on a present key gives the stored entry itself, the same address as a lookup in m_.
    EXPECT_EQ(&v["present"].get_(), &v.m_->at("present"));
}

TEST(MapAccessTest, ConstProxiesReadAndRefuseWrites) {
    const cvar meta = mapOf({{"unique", cvar(true)},
                             {"limit", cvar(64)},
                             {"name", cvar("index")},
                             {"pageMap", cvar(cvar::vector_t(cvar(1), cvar(2), cvar(3)))},
                             {"inner", mapOf({{"x", cvar(9)}})}});
    EXPECT_TRUE(bool(meta["unique"]));
    EXPECT_EQ(int64_t(meta["limit"]), 64);
    EXPECT_EQ(static_cast<const cstr&>(meta["name"]), "index");
    // Reading a vector through a proxy refers to the payload held by the entry, so long vectors
    // are not copied on a read.
    EXPECT_EQ(&static_cast<const cvar::vector_t&>(meta["pageMap"]), meta.m_->at("pageMap").v_);
    EXPECT_EQ(int(meta["inner"]["x"]), 9);
    EXPECT_EQ(int(meta[cstr("inner")][cstr("x")]), 9);
    // Binding to a const reference yields the stored entry, whereas initialising a cvar from a
    // proxy, as with copied below, makes a separate value.
    const cvar& entry = meta["limit"];
    EXPECT_EQ(&entry, &meta.m_->at("limit"));
    cvar copied = meta["name"];
    EXPECT_EQ(*copied.s_, "index");

    // Compared with meta after the loop, this copy shows that the refused writes added neither
    // "other" nor "y" inside "inner".
    const cvar before(meta);
    // The refusals happen at run time, because a proxy remembers that it came from a const value.
    // Operations that merely hand out writable access, such as get_ and ensure_, are refused too.
    // The last row copies the proxy into a non-const variable, which selects the conversion to
    // cvar& and must still fail.
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"assign", [&] { meta["limit"] = 1; }},
        {"assign new key", [&] { meta["other"] = 1; }},
        {"nested assign", [&] { meta["inner"]["y"] = 1; }},
        {"ensure_", [&] { (void)meta["limit"].ensure_(); }},
        {"get_", [&] { (void)meta["limit"].get_(); }},
        {"writableParent_", [&] { (void)meta["limit"].writableParent_(); }},
        {"non-constant copy",
         [&] {
             auto proxy = meta["limit"];
             cvar& e = proxy;
             (void)e;
         }},
    };
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        expectFailure(write, constWrite);
    }
    expectSame(meta, before);
    // A read-only proxy on the right of an assignment is only read.
    cvar target;
    // An assignment between proxies needs write access on the left side alone, so a proxy of a
    // const map may stand on the right; target receives 64.
    auto readOnly = meta["limit"];
    target["copy"] = readOnly;
    EXPECT_EQ(int(target["copy"]), 64);

    const cvar null;
    // A const null cannot be turned into a map, so key access fails at once, before a value is
    // read from the proxy. The same holds for the integer entry "limit" when a second key is
    // applied to it.
    expectFailure([&] { (void)null["k"]; }, "var contains a non-map");
    const cvar number(3);
    expectFailure([&] { (void)number["k"]; }, "var contains a non-map");
    expectFailure([&] { (void)meta["limit"]["x"]; }, "var contains a non-map");
}

TEST(MapAccessTest, ProxyFollowsItsParent) {
    cvar v;
    {
        // A proxy remembers its parent and key, not an entry, so replacing v does not leave it
        // pointing at an old map. The parent's kind is looked at again on each write: null becomes
        // a map, while the integer 5 is refused.
        auto proxy = v["k"];
        auto copy = proxy;
        // The parent made null meanwhile becomes a map again when written through the proxy.
        v = cvar();
        copy = 1;
        expectSame(v, mapOf({{"k", cvar(1)}}));
        v = cvar(5);
        expectFailure([&] { proxy = 2; }, "var contains a non-map");
    }
    // Read after both proxies are gone, so neither the failed write nor their destruction has
    // changed v.
    EXPECT_EQ(int(v), 5);
}

TEST(MapAccessTest, EraseByKind) {
    cvar map = mapOf({{"k", cvar("gone")}, {"x", cvar(1)}});
    cvar ref = cvar::reference(map);
    ref.erase("k");
    expectSame(map, mapOf({{"x", cvar(1)}}));
    // Erasing an absent key is no error and changes nothing.
    map.erase("absent");
    expectSame(map, mapOf({{"x", cvar(1)}}));

    cvar::set_t members;
    members.insert(cvar("k"));
    members.insert(cvar(1));
    cvar set(std::move(members));
    // In a set the key is matched against a string element, so "k" goes and the integer 1 stays.
    set.erase("k");
    EXPECT_EQ(set.set_->size(), 1u);
    EXPECT_EQ(set.set_->count(cvar(1)), 1u);

    // Kinds without keys ignore erase. That includes a vector holding "k", although has would find
    // it there, and a null value, which is not turned into a map.
    for (cvar unchanged : {cvar(cvar::vector_t(cvar("k"))), cvar(4), cvar("k"), cvar()}) {
        const cvar before(unchanged);
        unchanged.erase("k");
        expectSame(unchanged, before);
    }

    ScriptedObject* object;
    cvar value = scripted(object);
    // The String answer is accepted without complaint; what counts is that the call arrived with
    // its name and key.
    object->on("erase", [](const cvar::cfunc&) { return cvar("dropped"); });
    value.erase("key");
    ASSERT_EQ(object->calls.size(), 1u);
    EXPECT_EQ(object->calls[0].name, "erase");
    EXPECT_EQ(*object->calls[0].args[0].s_, "key");
}

// ---- merges ----

cvar leftSide() {
    return mapOf({{"a", cvar(1)}, {"m", mapOf({{"x", cvar(1)}})}});
}
// Chosen to meet leftSide in three ways: "a" conflicts (1 against 2), "b" exists on this side
// alone, and "m" is a plain map on both sides with different keys.
cvar rightSide() {
    return mapOf({{"a", cvar(2)}, {"b", cvar(3)}, {"m", mapOf({{"y", cvar(2)}})}});
}

TEST(MapAccessTest, InnerMergeFillsWhatIsMissing) {
    cvar v = leftSide();
    v.innerMerge(rightSide());
    // The conflicting "a" keeps 1, the missing "b" is copied, and the two plain maps under "m" are
    // merged by the same rule into x and y.
    expectSame(v, mapOf({{"a", cvar(1)}, {"b", cvar(3)}, {"m", mapOf({{"x", cvar(1)}, {"y", cvar(2)}})}}));

    // Tagged records are not merged into, on either side, at any depth.
    const struct {
        const char* what;
        cvar self, other;
    } unchanged[] = {
        {"tagged self", mapOf({{"#", cvar(1)}, {"a", cvar(1)}}), rightSide()},
        {"tagged other", leftSide(), mapOf({{"#", cvar(1)}, {"b", cvar(3)}})},
        {"non-map other", leftSide(), cvar(5)},
        {"non-map self", cvar(5), rightSide()},
        {"null self", cvar(), rightSide()},
        {"nested tagged", mapOf({{"m", mapOf({{"#", cvar(1)}})}}), mapOf({{"m", mapOf({{"y", cvar(2)}})}})},
        {"non-map entry kept", mapOf({{"m", cvar(1)}}), mapOf({{"m", mapOf({{"y", cvar(2)}})}})},
    };
    // The expected result is the starting value itself, so the merge runs on a copy. A null self
    // stays null here, whereas outerMerge would replace it.
    for (const auto& c : unchanged) {
        cvar self(c.self);
        self.innerMerge(c.other);
        SCOPED_TRACE(c.what);
        expectSame(self, c.self);
    }
}

TEST(MapAccessTest, OuterMergeLetsTheOtherWin) {
    cvar v = leftSide();
    v.outerMerge(rightSide());
    // Compared with innerMerge only "a" differs, now 2. Plain maps on both sides are still merged
    // key by key, so "x" survives under "m".
    expectSame(v, mapOf({{"a", cvar(2)}, {"b", cvar(3)}, {"m", mapOf({{"x", cvar(1)}, {"y", cvar(2)}})}}));

    // A plain map is merged with a plain map and kept against a non-map; a tagged or non-map self
    // is replaced, and a tagged other replaces even a plain map. The nested rows show the same
    // rules applied to entries.
    const struct {
        const char* what;
        cvar self, other, expected;
    } cases[] = {
        {"plain map survives a non-map", leftSide(), cvar(5), leftSide()},
        {"tagged map replaced by a non-map", mapOf({{"#", cvar(1)}}), cvar(5), cvar(5)},
        {"non-map replaced by a map", cvar(5), rightSide(), rightSide()},
        {"null replaced", cvar(), cvar("s"), cvar("s")},
        {"tagged self replaced by the other map", mapOf({{"#", cvar(1)}, {"x", cvar(1)}}),
         mapOf({{"y", cvar(2)}}), mapOf({{"y", cvar(2)}})},
        {"tagged other replaces the map", leftSide(), mapOf({{"#", cvar(2)}}), mapOf({{"#", cvar(2)}})},
        {"nested tagged entry replaced", mapOf({{"m", mapOf({{"#", cvar(1)}, {"x", cvar(1)}})}}),
         mapOf({{"m", mapOf({{"y", cvar(2)}})}}), mapOf({{"m", mapOf({{"y", cvar(2)}})}})},
        {"nested plain entry survives a non-map", mapOf({{"m", mapOf({{"x", cvar(1)}})}}),
         mapOf({{"m", cvar(3)}}), mapOf({{"m", mapOf({{"x", cvar(1)}})}})},
    };
    for (const auto& c : cases) {
        cvar self(c.self);
        self.outerMerge(c.other);
        SCOPED_TRACE(c.what);
        expectSame(self, c.expected);
    }

    // The replacement is a copy, not shared with the other side.
    cvar five(5);
    const cvar source = rightSide();
    five.outerMerge(source);
    five["m"]["y"] = 9;
    EXPECT_EQ(int(source["m"]["y"]), 2);
}

TEST(MapAccessTest, TaggedReplacementKeepsTheValueAMap) {
    cvar v = mapOf({{"#", cvar(1)}});
    v.fileId_ = 3;
    v.line_ = 12;
    // The payload address, like the line number set above, is kept to show that replacing one map
    // by another changes the contents in place. The old "#" entry must be gone, while the map
    // object and the position fields stay.
    cvar::map_t* payload = v.m_;
    v.outerMerge(mapOf({{"z", cvar(1)}}));
    EXPECT_EQ(v.m_, payload);
    EXPECT_EQ(v.line_, 12u);
    expectSame(v, mapOf({{"z", cvar(1)}}));
}

TEST(MapAccessTest, MergesWithReferences) {
    // Key by key works on the map reached through the reference.
    cvar target = leftSide();
    cvar ref = cvar::reference(target);
    ref.outerMerge(rightSide());
    EXPECT_EQ(ref.t_, cvar::Reference);
    EXPECT_EQ(int(target["a"]), 2);
    cvar innerTarget = leftSide();
    cvar innerRef = cvar::reference(innerTarget);
    innerRef.innerMerge(rightSide());
    EXPECT_EQ(int(innerTarget["b"]), 3);

    // Where this value is replaced, the reference itself is overwritten, not its target.
    cvar number(1);
    cvar toNumber = cvar::reference(number);
    toNumber.outerMerge(cvar("s"));
    EXPECT_EQ(toNumber.t_, cvar::String);
    EXPECT_EQ(int(number), 1);

    // The other side is read through its reference; a replacement copies the reference itself.
    cvar other = rightSide();
    cvar left = leftSide();
    left.innerMerge(cvar::reference(other));
    EXPECT_EQ(int(left["b"]), 3);
    cvar plain(1);
    // The integer is replaced, so plain ends up holding a reference to other and not a copy of its
    // map; other has to outlive it.
    plain.outerMerge(cvar::reference(other));
    ASSERT_EQ(plain.t_, cvar::Reference);
    EXPECT_EQ(plain.ref_, &other);

    // Entries that are references are copied as references.
    cvar shared(7);
    cvar withRef = mapOf({{"r", cvar::reference(shared)}});
    cvar empty = mapOf({});
    empty.outerMerge(withRef);
    ASSERT_EQ(empty.m_->at("r").t_, cvar::Reference);
    EXPECT_EQ(empty.m_->at("r").ref_, &shared);
}

TEST(MapAccessTest, MergingAValueWithItselfChangesNothing) {
    // The tagged map and the integer matter most here, since outerMerge would replace them:
    // clearing the value before copying from it would lose the only source.
    for (const cvar& original : {leftSide(), mapOf({{"#", cvar(1)}, {"a", cvar(1)}}), cvar(5)}) {
        cvar v(original);
        v.innerMerge(v);
        expectSame(v, original);
        v.outerMerge(v);
        expectSame(v, original);
        cvar ref = cvar::reference(v);
        // A replacement copies references as they are, so without noticing that ref leads back to
        // v, the tagged map or the integer would become a reference to itself.
        v.outerMerge(ref);
        ref.outerMerge(v);
        EXPECT_EQ(ref.t_, cvar::Reference);
        expectSame(v, original);
    }
}

TEST(MapAccessTest, MergingWithOwnParts) {
    // The other side lives inside this value, or this value inside the other: the merge reads a
    // snapshot, so it never walks a map while changing it.
    cvar v = mapOf(
        {{"a", cvar(1)}, {"m", mapOf({{"m", mapOf({{"#", cvar(1)}, {"z", cvar(1)}})}, {"b", cvar(2)}})}});
    const cvar original(v);
    // The part is {m: tagged, b: 2}. "b" is new in v and gets 2; "m" is plain in v but tagged in
    // the part, so it is replaced, which destroys the very map being merged from.
    v.outerMerge(v["m"]);
    expectSame(v, mapOf({{"a", cvar(1)}, {"b", cvar(2)}, {"m", mapOf({{"#", cvar(1)}, {"z", cvar(1)}})}}));

    cvar w(original);
    // With innerMerge "b" is still filled in, but "m" exists and its counterpart is tagged, so it
    // stays as it was.
    w.innerMerge(w["m"]);
    expectSame(w, mapOf({{"a", cvar(1)},
                         {"b", cvar(2)},
                         {"m", mapOf({{"m", mapOf({{"#", cvar(1)}, {"z", cvar(1)}})}, {"b", cvar(2)}})}}));

    // A tagged part replaces the whole map that holds it.
    cvar tagged = mapOf({{"#", cvar(1)}});
    cvar holder = mapOf({{"m", tagged}});
    // Both maps get the same twenty keys with different values, so a merge by key that keeps the
    // integers would be noticed. The vectors and long strings own memory that is released if the
    // source is cleared too early.
    for (int i = 0; i < 20; ++i) {
        const cstr key = "key" + std::to_string(i);
        tagged[key] = cvar::vector_t(cvar(i), cvar("long enough to need its own allocation"));
        holder[key] = i;
    }
    // Assigned again now that tagged has its twenty keys, so the part is the full record.
    holder["m"] = tagged;
    holder.outerMerge(holder["m"]);
    expectSame(holder, tagged);

    cvar x(original);
    // Here the value being changed lies inside the other side. "a" is added to x["m"], and its
    // tagged "m" is replaced by the whole "m" of x as it was before the merge, hence without the
    // new "a".
    x["m"].get_().outerMerge(x);
    expectSame(x["m"]["a"], cvar(1));
    expectSame(x["m"]["m"], original["m"]);
}

} // namespace
