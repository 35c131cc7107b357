// Lifetime of values: construction, copy, move, assignment, release and size.
#include <gtest/gtest.h>

#include "vx/cvar.h"

using vx::cstr;
using vx::cvar;

namespace {

// Counts its releases; releaseLast can be told to keep the object alive.
class CountedObject : public cvar::CObject {
public:
    // The counter is borrowed, so it must outlive the object. The flag is the answer releaseLast()
    // gives: the default suits an object made with new, false one that lives on the stack.
    explicit CountedObject(int* lastReleases, bool deleteOnLast = true)
        : lastReleases_(lastReleases), deleteOnLast_(deleteOnLast) {}
    // SizeByKind depends on the 42: it is how a value holding an object shows that its size came
    // from this call.
    cvar call(const cvar::cfunc& method) override {
        if (method.name == "size") return cvar(int64_t(42));
        return callUnknown(method);
    }
    bool has(const cvar::cfunc& method) override { return method.name == "size"; }
    bool releaseLast() override {
        // The count is written outside the object, so a test can still read it once the object
        // itself is gone.
        ++*lastReleases_;
        return deleteOnLast_;
    }

private:
    int* lastReleases_;
    bool deleteOnLast_;
};

cvar::map_t threeEntries() {
    cvar::map_t m;
    m.emplace("a", cvar(1));
    m.emplace("b", cvar(2));
    m.emplace("c", cvar(3));
    return m;
}

// One value of each owning kind, for the copy and move tables.
std::vector<cvar> oneOfEachKind() {
    std::vector<cvar> values;
    values.emplace_back(true);
    values.emplace_back(int64_t(-7));
    values.emplace_back(2.5);
    values.emplace_back("a string long enough to need its own allocation");
    values.emplace_back(cvar::csym("Point"));
    values.emplace_back(cvar::vector_t(cvar(1), cvar("x")));
    values.emplace_back(cvar::cfunc("Add", 1, 2));
    values.emplace_back(threeEntries());
    values.emplace_back(vx::CBuffer(5));
    values.emplace_back(cvar::packed(vx::CBuffer(3)));
    cvar::set_t s;
    s.insert(cvar(1));
    values.emplace_back(std::move(s));
    return values;
}

TEST(Value, DefaultAndMovedFromAreNull) {
    cvar v;
    // h_ covers the tag together with file id and line, so equality with the bare tag also says
    // that both of those are zero.
    EXPECT_EQ(v.h_, uint64_t(cvar::Null));
    for (cvar& source : oneOfEachKind()) {
        source.fileId_ = 3;
        source.line_ = 9;
        // The tag has to be saved first, because the move turns the source's header into Null.
        const uint8_t tag = source.t_;
        cvar target(std::move(source));
        EXPECT_EQ(source.h_, uint64_t(cvar::Null)) << int(tag);
        EXPECT_EQ(target.t_, tag);
        EXPECT_EQ(target.fileId_, 3);
        EXPECT_EQ(target.line_, 9u);
    }
}

TEST(Value, CopyIsDeepAndKeepsHeader) {
    for (const cvar& source : oneOfEachKind()) {
        // The loop's source is const, so the header is set on a first copy; the second copy is the
        // one being tested.
        cvar original(source);
        original.fileId_ = 12;
        original.line_ = 345;
        cvar copy(original);
        EXPECT_EQ(copy.h_, original.h_);
        // Kinds from String upward must get a payload of their own. Reference and Pointer are left
        // out; for a reference, sharing the target is the point, as ReferencesShareTheirTarget
        // shows.
        if (original.t_ >= cvar::String && original.t_ != cvar::Reference && original.t_ != cvar::Pointer) {
            EXPECT_NE(copy.p_, original.p_) << "kind " << int(original.t_) << " shares its payload";
        }
    }
    // Different payload pointers do not prove that the elements were copied too. Overwriting
    // element 0 through w must therefore leave the string in v.
    cvar v = cvar::vector_t(cvar("x"));
    cvar w = v;
    (*w.v_)[0] = cvar(5);
    EXPECT_EQ((*v.v_)[0].t_, cvar::String);
}

TEST(Value, ConvertingAssignmentResetsFileIdAndLine) {
    cvar v(int64_t(1));
    v.fileId_ = 4;
    v.line_ = 77;
    cvar copy(v);
    EXPECT_EQ(copy.fileId_, 4);
    EXPECT_EQ(copy.line_, 77u);
    // Assigning text goes through a conversion. The plain copy above kept 4 and 77, but here h_
    // equals the bare String tag, so both fields are back to zero.
    copy = cstr("text");
    EXPECT_EQ(copy.h_, uint64_t(cvar::String));
    EXPECT_EQ(*copy.s_, "text");
}

TEST(Value, SelfAssignmentLeavesValueUnchanged) {
    cvar v = cvar::vector_t(cvar(1), cvar(2));
    // Source and target are one object here. An assignment that released the old payload before
    // reading the source would lose both elements.
    cvar& alias = v;
    v = alias;
    ASSERT_EQ(v.t_, cvar::Vector);
    EXPECT_EQ(v.v_->size(), 2u);
    v = std::move(alias);
    ASSERT_EQ(v.t_, cvar::Vector);
    EXPECT_EQ(v.v_->size(), 2u);
}

TEST(Value, AssigningOwnElement) {
    // The source lives inside the payload that the assignment replaces. The element must be taken
    // out before the vector is released, or the string would be read from freed memory.
    cvar byMove = cvar::vector_t(cvar("first element text that allocates"), cvar(2));
    byMove = std::move((*byMove.v_)[0]);
    ASSERT_EQ(byMove.t_, cvar::String);
    EXPECT_EQ(*byMove.s_, "first element text that allocates");

    // The same hazard with a copy and one more level: [[9], 2] becomes [9], hence size 1 and 9 as
    // first element.
    cvar byCopy = cvar::vector_t(cvar(cvar::vector_t(cvar(9))), cvar(2));
    byCopy = (*byCopy.v_)[0];
    ASSERT_EQ(byCopy.t_, cvar::Vector);
    ASSERT_EQ(byCopy.v_->size(), 1u);
    EXPECT_EQ((*byCopy.v_)[0].i_, 9);

    // Here the source is an argument of the node being replaced: F(G(1)) becomes G(1).
    cvar node = cvar::cfunc("F", cvar::cfunc("G", 1));
    node = std::move(node.f_->args[0]);
    EXPECT_TRUE(node.isFunc("G", 1));
}

TEST(Value, ObjectCountAndSingleReleaseLast) {
    int lastReleases = 0;
    // There is no delete in this test, because releaseLast() answers true and leaves that to the
    // last value. After the block the pointer must not be used; the outside counter is what
    // remains to check.
    auto* object = new CountedObject(&lastReleases);
    {
        cvar a(object);
        EXPECT_EQ(object->count_.load(), 1u);
        cvar b(a);
        EXPECT_EQ(object->count_.load(), 2u);
        EXPECT_EQ(b.obj_, object);
    }
    // Two values were destroyed, but the count went from 2 over 1 to 0, and just the last step
    // calls releaseLast().
    EXPECT_EQ(lastReleases, 1);

    lastReleases = 0;
    // The false is essential: this object is on the stack and must not be deleted. That is also
    // why its count can still be read after the release.
    CountedObject kept(&lastReleases, false);
    { cvar a(&kept); }
    EXPECT_EQ(lastReleases, 1);
    EXPECT_EQ(kept.count_.load(), 0u);
}

TEST(Value, ReferencesShareTheirTarget) {
    cvar target(int64_t(1));
    cvar r1 = cvar::reference(target);
    // Copying a reference copies the address of the target, not its value, so the 5 written
    // through r1 is seen through r2 and in target itself.
    cvar r2(r1);
    EXPECT_EQ(r2.ref_, &target);
    r1.deref() = cvar(int64_t(5));
    EXPECT_EQ(r2.deref().i_, 5);
    EXPECT_EQ(target.i_, 5);
}

TEST(Value, InvalidTagsCarryNoPayload) {
    for (uint8_t tag : {uint8_t(0), uint8_t(3), uint8_t(18), uint8_t(255)}) {
        cvar v;
        v.t_ = tag;
        // A payload other than zero is needed to tell a dropped payload from one that was carried
        // over.
        v.i_ = 0x1234;
        cvar copy(v);
        EXPECT_EQ(copy.t_, tag);
        EXPECT_EQ(copy.i_, 0);
        cvar moved(std::move(v));
        EXPECT_EQ(moved.i_, 0);
        // The moved-from value ends as Null even though its tag was not a valid one.
        EXPECT_EQ(v.h_, uint64_t(cvar::Null));
    }
}

TEST(Value, ConvertingConstructors) {
    // All 64 bits are set, and the same bits read as a signed integer are -1. Unsigned values
    // above the signed maximum thus turn negative.
    EXPECT_EQ(cvar(uint64_t(~0ULL)).i_, -1);
    EXPECT_EQ(cvar(uint64_t(~0ULL)).t_, cvar::Integer);
    EXPECT_EQ(cvar(3).t_, cvar::Integer);
    EXPECT_EQ(cvar(true).t_, cvar::Bool);
    EXPECT_EQ(cvar(1.5f).t_, cvar::Float);
    const char* text = "abc";
    EXPECT_EQ(*cvar(text).s_, "abc");
    // The literal's array length counts, so the embedded zero stays and the size is 3. The
    // writable 16-byte buffer below ends at its first zero instead and gives "ab".
    EXPECT_EQ(cvar("a\0b").s_->size(), 3u);
    char buffer[16] = "ab";
    EXPECT_EQ(*cvar(buffer).s_, "ab");

    cstr s("moved text that is longer than the short-string buffer");
    cvar fromMoved(std::move(s));
    // Reading the moved-from source is intended here: being empty shows that its content was taken
    // over, not copied.
    EXPECT_TRUE(s.empty());
    cvar::vector_t vec(cvar(1), cvar(2));
    cvar fromVector(std::move(vec));
    EXPECT_TRUE(vec.empty());
    cvar::csym sym("Name");
    // The hash is saved before the move because it stays behind while the name is emptied. A
    // moved-from symbol or node therefore has a hash that no longer matches its name.
    const vx::cuint128 symHash = sym.hash;
    cvar fromSymbol(std::move(sym));
    EXPECT_TRUE(sym.name.empty());
    EXPECT_EQ(sym.hash, symHash);
    cvar::cfunc node("Call", 1);
    const vx::cuint128 nodeHash = node.hash;
    cvar fromNode(std::move(node));
    EXPECT_TRUE(node.name.empty());
    EXPECT_TRUE(node.args.empty());
    EXPECT_EQ(node.hash, nodeHash);

    cvar list = {cvar(1), cvar("two"), cvar(3.0)};
    ASSERT_EQ(list.t_, cvar::Vector);
    EXPECT_EQ(list.v_->size(), 3u);
    EXPECT_EQ(*(*list.v_)[1].s_, "two");
}

TEST(Value, SizeByKind) {
    // This counter and twoElements must be declared before the table. The table is destroyed
    // first, and its object still writes the counter at that moment.
    int lastReleases = 0;
    cvar twoElements = cvar::vector_t(cvar(1), cvar(2));
    // Vector elements and node arguments are counted, a reference answers for its target, and an
    // object is asked through call(). The filled map and the string give 0.
    const struct {
        const char* what;
        cvar value;
        uint64_t size;
    } cases[] = {
        {"empty vector", cvar(cvar::vector_t()), 0},
        {"node without arguments", cvar(cvar::cfunc("F")), 0},
        {"node with three arguments", cvar(cvar::cfunc("F", 1, 2, 3)), 3},
        {"empty set", cvar(cvar::set_t()), 0},
        {"map of three entries", cvar(threeEntries()), 0},
        {"three-byte string", cvar("abc"), 0},
        {"reference to a two-element vector", cvar::reference(twoElements), 2},
        {"integer", cvar(int64_t(9)), 0},
        {"buffer", cvar(vx::CBuffer(4)), 0},
        {"null", cvar(), 0},
        {"object answering size", cvar(new CountedObject(&lastReleases)), 42},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.size(), c.size) << c.what;
}

TEST(Value, ReleaseToleratesNullPayloads) {
    for (uint8_t tag : {cvar::String, cvar::Symbol, cvar::Vector, cvar::Function, cvar::Map, cvar::Set}) {
        cvar v;
        v.t_ = tag;
        // The checks cover the copy; the release is covered by both destructors at the end of each
        // turn, which must cope with a null payload under an owning tag.
        v.p_ = nullptr;
        cvar copy(v);
        EXPECT_EQ(copy.p_, nullptr);
    }
}

TEST(InlineGlobals, ConstantsAndAlphabet) {
    EXPECT_EQ(vx::cnull.h_, uint64_t(cvar::Null));
    EXPECT_EQ(vx::cNull.h_, uint64_t(cvar::Null));
    EXPECT_EQ(vx::cnone.h_, uint64_t(cvar::None));
    EXPECT_EQ(vx::cNone.h_, uint64_t(cvar::None));
    // This must be an ASSERT: front() and back() are undefined on an empty string.
    ASSERT_EQ(vx::_xv_base64_chars.size(), 64u);
    EXPECT_EQ(vx::_xv_base64_chars.front(), 'A');
    EXPECT_EQ(vx::_xv_base64_chars.back(), '/');
}

} // namespace
