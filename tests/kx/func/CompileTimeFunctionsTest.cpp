// Compile-time function nodes: `type name<arguments> = value` at namespace scope, and the builder.
#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"

namespace vx {
namespace {

TEST(CompileTimeFunctions, NamespaceScope) {
    test::runTrees({
        {"int size<char> = 4;", "Block(CTFunc(size int null null {|} [char] 4))"},
        {"constexpr int size<char> = 4;", "Block(CTFunc(size int null null {|constexpr} [char] 4))"},
        {"inline constexpr int size<char> = 4;",
         "Block(CTFunc(size int null null {|constexpr inline} [char] 4))"},
        {"int size<> = 4;", "Block(CTFunc(size int null null {|} [] 4))"},
        {"int size<char>\n  = 4\nint b;", "Block(CTFunc(size int null null {|} [char] 4) Var(b int))"},
        // Under a template head the name with its arguments is a variable's name when "=" follows
        // directly; past a comment the compile-time form takes the head and its requires clause.
        {"template <class T> int size<T*> = 8;",
         "Block(VarSet(Templated(size [Type(T 0 \"*\")]) int {|} [TemplateType(T)] 8))"},
        {"template <class T> int size<T*> /* c */ = 8;",
         "Block(CTFunc(size int [TemplateType(T)] null {|} [Type(T 0 \"*\")] 8))"},
        {"template <class T> requires C<T> int size<T> // c\n  = sizeof(T);",
         "Block(CTFunc(size int [TemplateType(T)] Templated(C [T]) {|} [T] Sizeof(T)))"},
        {"std::size_t count<A, B<int>> = N + 1;",
         "Block(CTFunc(count std::size_t null null {|} [A Templated(B [int])] N + 1))"},
    });
    test::runStamps({{"\nint size<char> =\n 4;", {0}, 3, true}});
}

TEST(CompileTimeFunctions, Refusals) {
    test::runErrors({
        {"static int size<char> = 4;", "1: invalid flag: static"},
        {"extern int size<char> = 4;", "1: invalid flag: extern"},
        {"int size<char> = 4 int b;", "1: expected terminator"},
        {"int size<char,> = 4;", "1: expected a template argument"},
        // Without "=" only a function takes the arguments; nothing is dropped.
        {"int size<char>;", "1: expected: ("},
    });
}

TEST(CompileTimeFunctions, BuilderTakesEverything) {
    test::Lexer lexer("");
    cvar type(cvar::csym("int"));
    cstr name("size");
    cvar heads(cvar::vector_t{cvar(cvar::cfunc("TemplateType", cvar(cvar::csym("T"))))});
    cvar constraint(cvar::csym("C"));
    KXParser_::FlagSet flags;
    flags.insert(cvar(cvar::csym("constexpr")));
    cvar::vector_t args{cvar(cvar::csym("char"))};
    cvar value(int64_t(4));
    const cvar node(lexer.p.ctFunc(type, name, heads, constraint, flags, args, value));
    EXPECT_EQ(test::treeText(node), "CTFunc(size int [TemplateType(T)] C {|constexpr} [char] 4)");
    EXPECT_TRUE(test::hashesValid(node));
    EXPECT_TRUE(node.asFunction().args[0].isSymbol());
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(type.isNull());
    EXPECT_TRUE(heads.isNull());
    EXPECT_TRUE(constraint.isNull());
    EXPECT_TRUE(value.isNull());
    EXPECT_TRUE(flags.empty());
    EXPECT_TRUE(args.empty());
}

} // namespace
} // namespace vx
