// What follows a record or enumeration definition: declarators in a RecordGroup, the storage of an
// anonymous union, or nothing; through the public parse and directly in the statement scope kinds.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"

namespace vx {
namespace {

using K = KXParser_;
using test::runErrors;
using test::runTrees;

TEST(RecordDeclarators, Groups) {
    runTrees({
        {"struct S { } s, *p;",
         "Block(RecordGroup(Struct(S [] Block()) [Var(s RecordType()) Var(p Type(RecordType() 0 \"*\"))]))"},
        {"struct S { } const volatile v;",
         "Block(RecordGroup(Struct(S [] Block()) [Var(v Qualified(RecordType() {|const volatile}))]))"},
        // A qualifier written before the key qualifies every declarator.
        {"const struct S { } a, &r = a;",
         "Block(RecordGroup(Struct(S [] Block()) [Var(a Qualified(RecordType() {|const})) "
         "VarSet(r Type(Qualified(RecordType() {|const}) 0 \"&\") a)]))"},
        // A letter after `const` makes it a name.
        {"struct S { } constant;", "Block(RecordGroup(Struct(S [] Block()) [Var(constant RecordType())]))"},
        // The declarators' specifiers may follow the body.
        {"struct S { } inline constexpr s{};", "Block(RecordGroup(Struct(S [] Block()) [VarInit(s "
                                               "RecordType() {|constexpr inline} Initializer([]))]))"},
        {"struct { int a; } static x, y;", "Block(RecordGroup(Struct( [] Block(Var(a int))) "
                                           "[Var(x RecordType() {|static}) Var(y RecordType() {|static})]))"},
        {"struct S { } staticx;", "Block(RecordGroup(Struct(S [] Block()) [Var(staticx RecordType())]))"},
        {"struct S { } (*fp)(int);", "Block(RecordGroup(Struct(S [] Block()) [Var(fp "
                                     "Type(FunctionType(RecordType() [Var(int)] {|}) 0 \"*\"))]))"},
        {"struct S { } s = {}, t;", "Block(RecordGroup(Struct(S [] Block()) [VarSet(s RecordType() "
                                    "Initializer([])) Var(t RecordType())]))"},
        {"static struct S { } s;",
         "Block(RecordGroup(Struct(S [] Block()) [Var(s RecordType() {|static})]))"},
        {"struct S { } s [[a]];",
         "Block(RecordGroup(Struct(S [] Block()) [Var(s RecordType() {|Attributes([Attribute(a none)])})]))"},
        {"struct { } s;", "Block(RecordGroup(Struct( [] Block()) [Var(s RecordType())]))"},
        {"enum E { A } e;", "Block(RecordGroup(Enum(null E {|} [[A none]]) [Var(e RecordType())]))"},
        {"enum class E { a } e;",
         "Block(RecordGroup(EnumClass(null E {|} [[a none]]) [Var(e RecordType())]))"},
        {"static enum E { A } const e = A, *p;",
         "Block(RecordGroup(Enum(null E {|} [[A none]]) [VarSet(e Qualified(RecordType() {|const}) {|static} "
         "A) "
         "Var(p Type(Qualified(RecordType() {|const}) 0 \"*\") {|static})]))"},
        // Nothing follows: the definition alone; an unnamed enum needs no declarator.
        {"enum { A };", "Block(Enum(null null {|} [[A none]]))"},
        // A closing brace of a braced scope ends the definition without a terminator.
        {"namespace N { struct S { } s }",
         "Block(Namespace(N Block(RecordGroup(Struct(S [] Block()) [Var(s RecordType())]))))"},
        // A line end after the brace ends the search: the next line is a statement of its own.
        {"void f() { struct S { }\ns; }", "Block(Func(f() void {|} Block(Struct(S [] Block()) s)))"},
    });
}

// In an indented body a line end is the terminator, and a record head at the end of a line whose
// next line is not deeper is a declaration.
TEST(RecordDeclarators, IndentedScopes) {
    runTrees({
        {"void f()\n  struct S { } s\n  int x\n", "Block(Func(f() void {|} Block(RecordGroup(Struct(S [] "
                                                  "Block()) [Var(s RecordType())]) Var(x int))))"},
        {"void f()\n  struct S\n  int x\n", "Block(Func(f() void {|} Block(StructDecl(S) Var(x int))))"},
        {"void f()\n  struct S { }\n  int y\n",
         "Block(Func(f() void {|} Block(Struct(S [] Block()) Var(y int))))"},
        {"void f()\n  enum E\n    A\n    B\n  int x\n",
         "Block(Func(f() void {|} Block(Enum(null E {|} [[A none] [B none]]) Var(x int))))"},
        {"void f()\n  discrete D : int { A }\n  int y\n",
         "Block(Func(f() void {|} Block(Discrete(int D {|} [[A none]]) Var(y int))))"},
        {"void f()\n  typedef struct { } T\n",
         "Block(Func(f() void {|} Block(RecordGroup(Struct( [] Block()) [Typedef(T RecordType())]))))"},
    });
}

TEST(RecordDeclarators, Refusals) {
    runErrors({
        {"template<class T> struct S { } s;", "1: a class template cannot have trailing declarators"},
        {"struct { };", "1: an unnamed class requires a declarator"},
        {"static struct S { };", "1: declaration specifiers require a declarator"},
        {"const struct S { };", "1: declaration specifiers require a declarator"},
        {"static enum E { A };", "1: declaration specifiers require a declarator"},
        {"static struct S;", "1: declaration specifiers require a declarator"},
        {"struct S { } s t;", "1: expected terminator"},
        {"struct S { } s,;", "1: expected declarator name"},
        {"struct S { } 3;", "1: expected terminator"},
        {"struct S { }", "1: expected terminator"},
        {"typedef struct { } N::T;", "1: invalid typedef name"},
        {"typedef struct { };", "1: declaration specifiers require a declarator"},
    });
}

// The declarators of a record read directly after its `}`, with the scope kind's builder and
// terminator rule; a zero indentation lets a `}` end the declaration except in nested blocks.
template <K::Mode M>
std::pair<std::string, std::string> declaratorsIn(const std::string& text, uint64_t indent,
                                                  K::FlagSet flags) {
    test::Lexer lexer(text);
    lexer.p.lineComments = true;
    lexer.at(text.find('}') + 1);
    cvar::cfunc record("Struct", cvar(cvar::csym("S")), cvar(cvar::vector_t()), cvar(cvar::cfunc("Block")));
    std::string tree;
    try {
        tree = test::treeText(lexer.p.recordDeclarators<M>(std::move(record), indent, std::move(flags)));
    } catch (const CError& e) {
        tree = e.message();
    }
    return {tree, lexer.rest()};
}

K::FlagSet words(std::initializer_list<const char*> list) {
    K::FlagSet set;
    for (const char* word : list)
        set.insert(cvar(cvar::csym(word)));
    return set;
}

TEST(RecordDeclarators, ScopeKinds) {
    using Result = std::pair<std::string, std::string>;
    const std::string group = "RecordGroup(Struct(S [] Block()) [Var(s RecordType())])";
    EXPECT_EQ(declaratorsIn<K::NamespaceScope>("} s }", 0, {}), Result(group, "}"));
    EXPECT_EQ(declaratorsIn<K::NamespaceScope>("} s }", 2, {}), Result("1: expected terminator", "}"));
    EXPECT_EQ(declaratorsIn<K::HostFunction>("} s;\nx", 2, {}), Result(group, "\nx"));
    EXPECT_EQ(declaratorsIn<K::HostSwitch>("} s }", 0, {}), Result(group, "}"));
    EXPECT_EQ(declaratorsIn<K::GpuStruct>("} s\nx", 4, {}), Result(group, "x"));
    // Nested blocks read no terminator when braced, and refuse the `}` case when indented.
    EXPECT_EQ(declaratorsIn<K::HostBlock>("} s x", 0, {}), Result(group, "x"));
    EXPECT_EQ(declaratorsIn<K::GpuBlock>("} s }", 2, {}), Result("1: expected terminator", "}"));
    EXPECT_EQ(declaratorsIn<K::HostBlock>("} ;", 0, {}), Result("Struct(S [] Block())", ";"));
    EXPECT_EQ(declaratorsIn<K::HostFunction>("} ;", 0, {}), Result("Struct(S [] Block())", ""));
    // Typedef mode: only `const` and `volatile` may join `typedef`, checked before any declarator.
    EXPECT_EQ(declaratorsIn<K::HostFunction>("} T;", 0, words({"typedef", "const"})).first,
              "RecordGroup(Struct(S [] Block()) [Typedef(T Qualified(RecordType() {|const}))])");
    EXPECT_EQ(declaratorsIn<K::HostFunction>("} T;", 0, words({"typedef", "static"})).first,
              "1: invalid typedef specifiers");
    EXPECT_EQ(declaratorsIn<K::HostFunction>("} ;", 0, words({"typedef", "static"})).first,
              "1: declaration specifiers require a declarator");
    EXPECT_EQ(declaratorsIn<K::HostFunction>("} T, f(int);", 0, words({"typedef"})).first,
              "RecordGroup(Struct(S [] Block()) [Typedef(T RecordType()) "
              "Typedef(f FunctionType(RecordType() [Var(int)] {|}))])");
}

// The variable words leave a record's flag set for its declarators; the rest stays with the record.
TEST(RecordDeclarators, VariableFlags) {
    K p;
    K::FlagSet flags = words({"const", "volatile", "static", "extern", "thread_local", "inline", "constexpr",
                              "constinit", "mutable", "typedef", "gpu", "packed"});
    flags.insert(cvar(cvar::cfunc("alignas", cvar(int64_t(8)))));
    const K::FlagSet taken = p.recordVariableFlags(flags);
    EXPECT_EQ(test::treeText(cvar(K::FlagSet(taken))),
              "{|const constexpr constinit extern inline mutable static thread_local typedef volatile}");
    EXPECT_EQ(test::treeText(cvar(K::FlagSet(flags))), "{|alignas(8) gpu packed}");

    K::FlagSet qualifiers = words({"volatile", "static"});
    EXPECT_EQ(test::treeText(p.recordQualifiedType(cvar(cvar::csym("T")), qualifiers)),
              "Qualified(T {|volatile})");
    EXPECT_EQ(test::treeText(cvar(K::FlagSet(qualifiers))), "{|static}");
    EXPECT_EQ(test::treeText(p.recordQualifiedType(cvar(cvar::csym("T")), qualifiers)), "T");
}

// Each declaration node and its first argument carry the line on which its declarator began.
TEST(RecordDeclarators, Stamps) {
    KXParser parser;
    parser.setFileId(3);
    const cvar tree = parser.parse("struct S {\n} a, *b;\n");
    const cvar& group = test::argsOf(tree)[0];
    EXPECT_EQ(group.deref().line_, 1u);
    const cvar::vector_t& declarations = test::argsOf(group)[1].asVector();
    ASSERT_EQ(declarations.size(), 2u);
    for (const cvar& declaration : declarations) {
        EXPECT_EQ(declaration.deref().line_, 2u);
        EXPECT_EQ(declaration.deref().fileId_, 3u);
        EXPECT_EQ(test::argsOf(declaration)[0].deref().line_, 2u);
    }
}

} // namespace
} // namespace vx
