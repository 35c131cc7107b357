// The look-ahead of typedef and alias declarations for a record or enumeration defined in place:
// read when one starts, otherwise the position, line and flag set as they were after the blanks.
#include <string>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"

namespace vx {
namespace {

using K = KXParser_;

// What one look-ahead leaves behind, flattened to text so that a row can compare it with plain
// strings.
struct Lookahead {
    // Stays false when the parser throws as well, so a refusal is told apart by the message in
    // node.
    bool found;
    // The printed tree of the definition, the untouched sentinel, or the error message.
    std::string node;
    std::string rest;
    std::string flags;
    uint64_t line;
};

// Runs the look-ahead once in mode M on a fresh lexer. The state is captured after the try block,
// so rest, flags and line are filled in on a refusal too.
template <K::Mode M> Lookahead lookAt(const std::string& text) {
    test::Lexer lexer(text);
    lexer.p.lineComments = true;
    // Seeded as if the typedef word had already been read: the rows then show that qualifiers join
    // the existing flags and that a failed look-ahead keeps them.
    K::FlagSet flags{cvar(cvar::csym("typedef"))};
    // A sentinel node: finding it unchanged afterwards proves that nothing was written to it.
    cvar::cfunc node{cstr("Untouched")};
    Lookahead out{};
    try {
        out.found = lexer.p.recordTypeDefinition<M>(node, flags, 0);
        out.node = test::treeText(cvar(std::move(node)));
    } catch (const CError& e) {
        out.node = e.message();
    }
    out.rest = lexer.rest();
    out.flags = test::treeText(cvar(std::move(flags)));
    out.line = lexer.line();
    return out;
}

using Reader = Lookahead (*)(const std::string&);
// The same rows must give the same results in each of these modes, host and gpu, so a difference
// between modes shows up as a failing row.
const Reader readers[] = {lookAt<K::NamespaceScope>, lookAt<K::HostClass>, lookAt<K::GpuFunction>,
                          lookAt<K::HostBlock>, lookAt<K::GpuSwitch>};

TEST(RecordTypeDefinitions, Definitions) {
    struct Row {
        const char* text;
        const char* node;
        const char* rest;
        const char* flags;
    };
    // The rest begins right after the closing brace, so the blank and the declarator are left for
    // the caller. An opaque enum has no brace to stop at and takes its semicolon too: " enum E :
    // int;" leaves "".
    const Row rows[] = {
        {" struct { } T;", "Struct( [] Block())", " T;", "{|typedef}"},
        // A brace on a later line opens the body (Allman layout).
        {" struct X\n{ } T;", "Struct(X [] Block())", " T;", "{|typedef}"},
        {" enum E // c\n{ A } T;", "Enum(null E {|} [[A none]])", " T;", "{|typedef}"},
        {" const struct S { } T;", "Struct(S [] Block())", " T;", "{|const typedef}"},
        {" const volatile const union U { } T;", "Union(U [] Block())", " T;", "{|const typedef volatile}"},
        {" enum class Color : unsigned char { red };", "EnumClass(Type(char 2 \"\") Color {|} [[red none]])",
         ";", "{|typedef}"},
        {" enum { a } E;", "Enum(null null {|} [[a none]])", " E;", "{|typedef}"},
        {" class X final { } Y;", "Class(X [Final()] Block())", " Y;", "{|typedef}"},
        {" struct alignas(16) { } V;", "Struct( [alignas(16)] Block())", " V;", "{|typedef}"},
        {" class [[x]] C : public B { } D;", "Class(C [Attributes([Attribute(x none)]) Public(B)] Block())",
         " D;", "{|typedef}"},
        {" enum E : int;", "EnumDecl(int E {|})", "", "{|typedef}"},
    };
    for (const Reader read : readers)
        for (const Row& row : rows) {
            const Lookahead out = read(row.text);
            EXPECT_TRUE(out.found) << row.text;
            EXPECT_EQ(out.node, row.node) << row.text;
            EXPECT_EQ(out.rest, row.rest) << row.text;
            // Qualifiers before the record word end up in the caller's flag set, where a repeated
            // one counts once: "const volatile const" adds just const and volatile to typedef.
            EXPECT_EQ(out.flags, row.flags) << row.text;
        }
}

TEST(RecordTypeDefinitions, NoDefinition) {
    struct Row {
        const char* text;
        const char* rest;
    };
    // Each rest lacks the leading blank of its text, because blanks stay skipped even when no
    // definition is found. Words that merely begin like a keyword, such as const_iterator or
    // structure, must not match.
    const Row rows[] = {
        {" struct S T;", "struct S T;"},
        {" const S T;", "const S T;"},
        {" const_iterator T;", "const_iterator T;"},
        {" structure T;", "structure T;"},
        {" class X finalist { } Y;", "class X finalist { } Y;"},
        // The qualifiers are looked for on the line only.
        {" const\nstruct X { } T;", "const\nstruct X { } T;"},
        {" struct", "struct"},
        {"", ""},
    };
    for (const Reader read : readers)
        for (const Row& row : rows) {
            const Lookahead out = read(row.text);
            EXPECT_FALSE(out.found) << row.text;
            EXPECT_EQ(out.node, "Untouched()") << row.text;
            EXPECT_EQ(out.rest, row.rest) << row.text;
            // In " const S T;" the const is looked past before the look-ahead gives up, so it must
            // not remain in the set.
            EXPECT_EQ(out.flags, "{|typedef}") << row.text;
            EXPECT_EQ(out.line, 1u) << row.text;
        }
}

TEST(RecordTypeDefinitions, Failures) {
    EXPECT_EQ(lookAt<K::NamespaceScope>(" struct N::S<int> { } T;").node,
              "1: a class specialization requires a template head");
    EXPECT_EQ(lookAt<K::HostFunction>(" enum { a a } T;").node, "1: parse error");
}

} // namespace
} // namespace vx
