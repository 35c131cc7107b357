// Using-declarations and alias declarations: through the public parse at namespace scope, and read
// directly after `using` in every declaration scope kind, with template heads and flags.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"
#include "support/ErrorOf.h"

namespace vx {
namespace {

using K = KXParser_;
using test::parsedTree;
using test::runErrors;
using test::runTrees;

TEST(UsingDeclarations, Targets) {
    runTrees({
        {"using std::swap;", "Block(Using(std::swap))"},
        {"using ::f;", "Block(Using(::f))"},
        {"using typename Base::value_type;", "Block(Using(Base::value_type {|typename}))"},
        // Only the whole word is the keyword.
        {"using typename_t::x;", "Block(Using(typename_t::x))"},
        {"using typename::x;", "Block(Using(::x {|typename}))"},
        {"using a::x, b::y, typename c::z;",
         "Block(DeclGroup([Using(a::x) Using(b::y) Using(c::z {|typename})]))"},
        {"using a::x,\n  b::y;", "Block(DeclGroup([Using(a::x) Using(b::y)]))"},
        {"using a::x\nusing b::y\n", "Block(Using(a::x) Using(b::y))"},
    });
}

TEST(UsingDeclarations, Aliases) {
    runTrees({
        {"using X = int;", "Block(Using(X int {|}))"},
        {"using X=int;", "Block(Using(X int {|}))"},
        {"using X [[deprecated]] = int;", "Block(Using(X int {|Attributes([Attribute(deprecated none)])}))"},
        // GNU groups after the name, alone or after a standard sequence.
        {"using X __attribute__((deprecated(\"y\"))) = int;",
         "Block(Using(X int {|Attributes([GnuAttribute(\"deprecated(\\\"y\\\")\")])}))"},
        {"using X [[a]] __attribute__((b)) = int;",
         "Block(Using(X int {|Attributes([Attribute(a none) GnuAttribute(\"b\")])}))"},
        {"using X [[a]] [[b]] = int;",
         "Block(Using(X int {|Attributes([Attribute(a none) Attribute(b none)])}))"},
        {"using P = int*;", "Block(Using(P Type(int 0 \"*\") {|}))"},
        {"using A = int[3];", "Block(Using(A ArrayType(int 3) {|}))"},
        {"using F = int(*)[3];", "Block(Using(F Type(ArrayType(int 3) 0 \"*\") {|}))"},
        {"using U = unsigned long;", "Block(Using(U Type(long 2 \"\") {|}))"},
        {"using V = std::vector<int>;", "Block(Using(V Templated(std::vector [int]) {|}))"},
        // A class key without a body names a type: no record is defined.
        {"using S2 = struct S;", "Block(Using(S2 ElaboratedType(struct S) {|}))"},
        // A newline ends the declaration.
        {"using X = int\nint y;", "Block(Using(X int {|}) Var(y int))"},
        // A flag that the using context allows stays in the alias's flag set.
        {"gpu using X = int;", "Block(Using(X int {|gpu}))"},
    });
}

// Only an alias that names itself is refused. A type that contains the name, and a cycle through
// further aliases, cannot be told from a type of another scope by the parser, and pass.
TEST(UsingDeclarations, CircularDefinitions) {
    runErrors({
        {"using X = X;", "1: circular definition"},
        {"using X=X;", "1: circular definition"},
        {"using X [[a]] = X;", "1: circular definition"},
        {"int a;\nusing T = T;", "2: circular definition"},
    });
    runTrees({
        {"using X = X*;", "Block(Using(X Type(X 0 \"*\") {|}))"},
        {"using X = ns::X;", "Block(Using(X ns::X {|}))"},
        {"using X = ::X;", "Block(Using(X ::X {|}))"},
        {"using X = vec<X>;", "Block(Using(X Templated(vec [X]) {|}))"},
        {"using A = B; using B = A;", "Block(Using(A B {|}) Using(B A {|}))"},
        {"using A = B; using B = C; using C = A;", "Block(Using(A B {|}) Using(B C {|}) Using(C A {|}))"},
    });
}

TEST(UsingDeclarations, Refusals) {
    runErrors({
        {"using X [[a]] int;", "1: expected: ="},
        {"using X = int Y;", "1: a type alias cannot declare another name"},
        {"using X = int *Y;", "1: a type alias cannot declare another name"},
        {"using = int;", "1: expected name"},
        {"using if = int;", "1: a C++ keyword cannot be used as a name: if"},
        {"using X int;", "1: expected terminator"},
        {"using X = int", "1: expected terminator"},
        {"using a::b c;", "1: expected terminator"},
        {"gpu using a::b;", "1: flags not allowed on a using declaration"},
        {"static using X = int;", "1: invalid flag: static"},
        // The name and `=` must share a line: what is left is no declaration.
        {"using X\n= int;", "2: invalid character: ="},
        {"using P = struct { } x;", "1: a type alias cannot declare another name"},
    });
}

// A record defined as the aliased type: the alias follows it in a RecordGroup.
TEST(UsingDeclarations, RecordsDefinedInPlace) {
    runTrees({
        {"using C = const struct S { } volatile;",
         "Block(RecordGroup(Struct(S [] Block()) [Using(C Qualified(RecordType() {|const volatile}) {|})]))"},
        {"using E = enum class Color { red };",
         "Block(RecordGroup(EnumClass(null Color {|} [[red none]]) [Using(E RecordType() {|})]))"},
        {"using D = struct S : B { };",
         "Block(RecordGroup(Struct(S [Public(B)] Block()) [Using(D RecordType() {|})]))"},
        {"using P = struct { } *;",
         "Block(RecordGroup(Struct( [] Block()) [Using(P Type(RecordType() 0 \"*\") {|})]))"},
    });
}

// The template head goes into the alias as its third argument; a requires clause joins the flags.
TEST(UsingDeclarations, AliasTemplates) {
    runTrees({
        {"template<class T> using V = vec<T>;", "Block(Using(V Templated(vec [T]) [TemplateType(T)] {|}))"},
        {"template<class T>\nusing P = T*;", "Block(Using(P Type(T 0 \"*\") [TemplateType(T)] {|}))"},
        {"template<class T> using V [[a]] = T;",
         "Block(Using(V T [TemplateType(T)] {|Attributes([Attribute(a none)])}))"},
        {"template<class T> requires C<T> using V = W<T>;",
         "Block(Using(V Templated(W [T]) [TemplateType(T)] {|TemplateRequires(Templated(C [T]))}))"},
        {"template<class T> using V = vec<V<T>>;",
         "Block(Using(V Templated(vec [Templated(V [T])]) [TemplateType(T)] {|}))"},
        {"template<class T> using A = B<T>; template<class T> using B = A<T>;",
         "Block(Using(A Templated(B [T]) [TemplateType(T)] {|}) Using(B Templated(A [T]) [TemplateType(T)] "
         "{|}))"},
    });
    runErrors({
        {"template<class T> using V = V;", "1: circular definition"},
        {"template<class T> using a::b;", "1: template parameters not allowed here"},
        {"template<class T> using a::b, c::d;", "1: template parameters not allowed here"},
        // The definition is read before the alias template refuses it.
        {"template<class T> using X = struct { };", "1: a type cannot be defined in an alias template"},
    });
}

TEST(UsingDeclarations, Stamps) {
    test::runStamps({
        {"using X = int;", {0, 0}, 1, true},
        {"\n\nusing X [[a]] = int;", {0, 0}, 3, true},
        {"using std::swap;", {0}, 1, true},
    });
    // Each using-declaration of a group carries the line current after its comma and blanks.
    KXParser parser;
    parser.setFileId(3);
    const cvar tree = parser.parse("\nusing a::x, typename\n  b::y, c::z;");
    const cvar::vector_t& elements = test::argsOf(test::argsOf(tree)[0])[0].asVector();
    ASSERT_EQ(elements.size(), 3u);
    const uint32_t lines[] = {2, 2, 3};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(elements[i].deref().line_, lines[i]) << i;
        EXPECT_EQ(elements[i].deref().fileId_, 3u) << i;
    }
    // With line comments on nothing is stamped.
    KXParser quiet;
    quiet.setFileId(3);
    quiet.setLineComments(true);
    const cvar group = quiet.parse("using a::x,\n b::y;");
    for (const cvar& element : test::argsOf(test::argsOf(group)[0])[0].asVector())
        EXPECT_EQ(element.deref().line_, 0u);
    const cvar alias = quiet.parse("\nusing X = int;");
    EXPECT_EQ(test::argsOf(test::argsOf(alias)[0])[0].deref().line_, 0u);
}

TEST(UsingDeclarations, Tokens) {
    // The alias name is a type word; `typename` a keyword.
    KXParser parser;
    parser.parse("using Xy = int;");
    EXPECT_NE((" " + test::tokensOf(parser.tokens()) + " ").find(" 6@6+2 "), std::string::npos);
    parser.parse("using typename A::b;");
    EXPECT_NE((" " + test::tokensOf(parser.tokens()) + " ").find(" 8@6+8 "), std::string::npos);
    parser.parse("using typename_t::b;");
    EXPECT_EQ((" " + test::tokensOf(parser.tokens()) + " ").find(" 8@6+"), std::string::npos);
}

// usingDef of scope kind M after `using`, with a terminator flag, a template head and flags.
struct UsingRun {
    std::string tree;
    std::string rest;
    std::string templateHeads;
    size_t flagsLeft = 0;
};

template <K::Mode M>
UsingRun usingIn(const std::string& text, uint64_t terminator, cvar templateHeads = cvar(),
                 K::FlagSet flags = {}) {
    test::Lexer lexer(text);
    lexer.p.lineComments = true;
    UsingRun run;
    try {
        cvar node(lexer.p.usingDef<M>(terminator, templateHeads, flags));
        EXPECT_TRUE(test::hashesValid(node)) << text;
        run.tree = test::treeText(node);
    } catch (const CError& e) {
        run.tree = e.message();
    }
    run.rest = lexer.rest();
    run.templateHeads = test::treeText(templateHeads);
    run.flagsLeft = flags.size();
    return run;
}

using UsingReader = UsingRun (*)(const std::string&, uint64_t, cvar, K::FlagSet);
const UsingReader usingReaders[] = {usingIn<K::NamespaceScope>, usingIn<K::HostStruct>, usingIn<K::GpuStruct>,
                                    usingIn<K::HybridStruct>,   usingIn<K::HostClass>,  usingIn<K::GpuClass>,
                                    usingIn<K::HybridClass>};

cvar head() {
    return cvar(cvar::cfunc("TemplateHead",
                            cvar(cvar::vector_t{cvar(cvar::cfunc("TemplateType", cvar(cvar::csym("T"))))}),
                            cvar()));
}

K::FlagSet gpuFlag() {
    return K::FlagSet{cvar(cvar::csym("gpu"))};
}

TEST(UsingDeclarations, EveryScopeKind) {
    for (size_t m = 0; m < std::size(usingReaders); ++m) {
        SCOPED_TRACE("scope kind " + std::to_string(m));
        const UsingReader read = usingReaders[m];
        // A zero terminator flag lets a `}` end the declaration and leaves it; any other needs `;`.
        EXPECT_EQ(read(" X = int }", 0, cvar(), {}).tree, "Using(X int {|})");
        EXPECT_EQ(read(" X = int }", 0, cvar(), {}).rest, "}");
        EXPECT_EQ(read(" X = int }", 4, cvar(), {}).tree, "1: expected terminator");
        EXPECT_EQ(read(" a::b }", 0, cvar(), {}).rest, "}");
        EXPECT_EQ(read(" X = int;\nint y;", 4, cvar(), {}).rest, "\nint y;");
        // Host expressions and types in the gpu kinds too.
        EXPECT_EQ(read(" V = vec<float>;", 1, cvar(), {}).tree, "Using(V Templated(vec [float]) {|})");
        EXPECT_EQ(read(" X = X;", 1, cvar(), {}).tree, "1: circular definition");

        // An alias template takes the head, third of its four arguments, and leaves null behind.
        const UsingRun alias = read(" V = vec<T>;", 1, head(), {});
        EXPECT_EQ(alias.tree, "Using(V Templated(vec [T]) TemplateHead([TemplateType(T)] null) {|})");
        EXPECT_EQ(alias.templateHeads, "null");
        EXPECT_EQ(read(" V = V;", 1, head(), {}).tree, "1: circular definition");
        // The definition is read before the alias template refuses it.
        EXPECT_EQ(read(" X = struct { };", 1, head(), {}).tree,
                  "1: a type cannot be defined in an alias template");
        const UsingRun declaration = read(" a::b;", 1, head(), gpuFlag());
        EXPECT_EQ(declaration.tree, "1: template parameters not allowed here");

        // Flags: refused by a using-declaration, moved into an alias.
        const UsingRun flagged = read(" a::b;", 1, cvar(), gpuFlag());
        EXPECT_EQ(flagged.tree, "1: flags not allowed on a using declaration");
        EXPECT_EQ(flagged.flagsLeft, 1u);
        const UsingRun kept = read(" X [[a]] = int;", 1, cvar(), gpuFlag());
        EXPECT_EQ(kept.tree, "Using(X int {|Attributes([Attribute(a none)]) gpu})");
        EXPECT_EQ(kept.flagsLeft, 0u);
        EXPECT_EQ(kept.templateHeads, "null");
    }
}

// A template head reached through a reference is the referenced value.
TEST(UsingDeclarations, TemplateHeadByReference) {
    cvar target = head();
    const UsingRun run = usingIn<K::NamespaceScope>(" V = T*;", 1, cvar::reference(target));
    EXPECT_EQ(run.tree, "Using(V Type(T 0 \"*\") TemplateHead([TemplateType(T)] null) {|})");
    EXPECT_EQ(run.templateHeads, "null");
    EXPECT_EQ(usingIn<K::NamespaceScope>(" a::b;", 1, cvar::reference(target)).tree,
              "1: template parameters not allowed here");
}

} // namespace
} // namespace vx
