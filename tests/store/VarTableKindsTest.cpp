// The field kinds of schema-driven tables: each storage type code has its kind number and binds index
// handles of its value type, single and composite, for both row-id widths.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <typeindex>

#include "store/CVarTable.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"
#include "vx/KXParser.h"

namespace vx::test {
namespace {

struct KindCase {
    const char* code;
    uint32_t kind;
    std::type_index value;
};

// Kinds 10 and 11 share the value type cvar, so the handle check alone cannot tell str from var;
// only the kind numbers do.
const KindCase kKinds[] = {
    {"u1", 0, typeid(unsigned char)},
    {"i1", 1, typeid(signed char)},
    {"u2", 2, typeid(unsigned short)},
    {"i2", 3, typeid(short)},
    {"u4", 4, typeid(unsigned int)},
    {"i4", 5, typeid(int)},
    {"u8", 6, typeid(unsigned long long)},
    {"i8", 7, typeid(long long)},
    {"f4", 8, typeid(float)},
    {"f8", 9, typeid(double)},
    {"str", 10, typeid(cvar)},
    {"var", 11, typeid(cvar)},
};

// Left undefined on purpose: a handle that is not a CTableIndex_ stops the build instead of
// yielding a wrong type.
template <class Handle> struct HandleTypes;
template <class K, class V> struct HandleTypes<CTableIndex_<K, V>> { using Value = V; };

// The value type of the handle that the index descriptor holds, composite keys as their value part.
template <class K, bool Composite>
std::type_index handleValue(CVarTable<K>& table, const typename CVarTable<K>::Index& index) {
    // Stays void when the callback never runs. No row of kKinds has that type, so the comparison
    // in checkKinds then fails.
    std::type_index found = typeid(void);
    table.template withIndex_<Composite>(index, [&](auto& handle) {
        using V = typename HandleTypes<std::remove_reference_t<decltype(handle)>>::Value;
        // A composite handle's V is a key type that wraps the indexed value, so the type compared
        // is that of its member `value`.
        if constexpr (Composite)
            found = typeid(decltype(V::value));
        else
            found = typeid(V);
    });
    return found;
}

template <class K> void checkKinds(const std::string& path) {
    CDatabase database(cstr(path), true);
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(CVarTable<K>::kindOf(c.code), c.kind);
        const std::string name = std::string("t_") + c.code;
        // For "u1" this reads {t_u1: {fields: [{"v", type: "u1"} {"g", type: "str"}] indices: [v
        // [v g]]}}: index 0 is on v alone, index 1 is composite over v and g.
        const cvar schema = KVONParser().parse(cstr("{" + name + ": {fields: [{\"v\", type: \"" + c.code +
                                                    "\"} {\"g\", type: \"str\"}] indices: [v [v g]]}}"),
                                               false);
        std::unique_ptr<CVarTable<K>> table(CVarTable<K>::create(database, schema, cstr(name)));
        // Fatal, unlike the checks after it, because they read elements 0 and 1.
        ASSERT_EQ(table->indices().size(), 2u);
        EXPECT_EQ(table->fields()[0].kind, c.kind);
        EXPECT_EQ((handleValue<K, false>(*table, table->indices()[0])), c.value);
        EXPECT_EQ((handleValue<K, true>(*table, table->indices()[1])), c.value);
    }
    // Each table was destroyed at the end of its loop pass, so none is still held here.
    database.shutdown_();
}

TEST(VarTableKindsTest, EveryCodeHasItsNumberAndHandleType) {
    TempDir dir;
    checkKinds<unsigned int>(dir.file("narrow"));
    checkKinds<unsigned long long>(dir.file("wide"));
}

TEST(VarTableKindsTest, CodesAreComparedExactly) {
    for (const char* code : {"U1", "int", "", "str "})
        EXPECT_EQ(errorOf([&] { CVarTable<unsigned int>::kindOf(code); }),
                  std::string("invalid type: ") + code);
}

TEST(VarTableKindsTest, AKindNumberBeyondTheTableHasNoHandle) {
    bool called = false;
    // 12 is the first number after var's 11. One row-id width tries the single form and the other
    // the composite form; the callback must not run for either.
    EXPECT_FALSE(detail::forEitherForm<unsigned int>(12, false, [&](auto*) { called = true; }));
    EXPECT_FALSE(detail::forEitherForm<unsigned long long>(12, true, [&](auto*) { called = true; }));
    EXPECT_FALSE(called);
}

} // namespace
} // namespace vx::test
