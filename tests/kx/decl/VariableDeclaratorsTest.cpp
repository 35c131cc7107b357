// The variable declarators of every declaration scope kind, read directly after a declarator: the
// per-kind rows of bit-fields, qualified member names, `=>` and constexpr constants.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "support/ErrorOf.h"

namespace vx {
namespace {

using FlagSet = KXParser_::FlagSet;

// Each word becomes a symbol value, so a row can pass declaration flags such as friend or
// constexpr as plain text.
FlagSet flagsOf(std::initializer_list<const char*> words) {
    FlagSet flags;
    for (const char* w : words)
        flags.insert(cvar(cvar::csym(w)));
    return flags;
}

// What follows the declarator `name` of type int, in scope kind M: the node, or the error.
template <KXParser_::Mode M>
std::string declared(const std::string& rest, const char* name, FlagSet flags = {},
                     cvar templateHeads = cvar()) {
    // The lexer gets only the text after the declarator, since type and name arrive as arguments.
    // Positions and line numbers therefore count from the start of `rest`.
    test::Lexer lexer(rest);
    lexer.p.lineComments = true;
    try {
        cvar node =
            lexer.p.variableDecl<M>(cvar(cvar::csym("int")), cstr(name), templateHeads, cvar(), flags);
        // A stale hash fails the test without ending the helper, so the row's tree is still
        // compared.
        EXPECT_TRUE(test::hashesValid(node));
        return test::treeText(node);
    } catch (const CError& e) {
        return std::string(e.message());
    }
}

TEST(VariableDeclarators, RecordBodies) {
    using K = KXParser_;
    EXPECT_EQ(declared<K::HostStruct>(": 3;", "x"), "BitFieldVar(x int {|} null 3)");
    // An empty name passes when a width follows; the last row, with no width at namespace scope,
    // needs a name.
    EXPECT_EQ(declared<K::HostStruct>(": 4;", ""), "BitFieldVar( int {|} null 4)");
    EXPECT_EQ(declared<K::HostClass>(": 3 = 1;", "x"), "BitFieldVar(x int {|} null 3 1)");
    EXPECT_EQ(declared<K::GpuStruct>(": 3 {1};", "x"), "BitFieldVar(x int {|} null 3 Initializer([1]))");
    // The friend flag admits a qualified name for a plain variable, as the Var row below shows,
    // but not for a bit-field.
    EXPECT_EQ(declared<K::HostStruct>(": 3;", "A::x", flagsOf({"friend"})), "1: invalid bit-field name");
    // An empty vector of template heads already counts as a template; the null default of
    // `declared` means there is none.
    EXPECT_EQ(declared<K::HostStruct>(": 3;", "x", {}, cvar(cvar::vector_t())),
              "1: bit-fields cannot be templates");
    EXPECT_EQ(declared<K::HostStruct>(";", "A::x"), "1: invalid name: A::x");
    EXPECT_EQ(declared<K::HostStruct>(";", "A::x", flagsOf({"friend"})), "Var(A::x int {|friend})");
    EXPECT_EQ(declared<K::NamespaceScope>(": 3;", "x"), "1: a bit-field must be a class member");
    EXPECT_EQ(declared<K::NamespaceScope>(";", ""), "1: expected variable name");
}

TEST(VariableDeclarators, ConstantsByScopeKind) {
    using K = KXParser_;
    // No flags are passed in here: `=>` itself adds constexpr and static, and in GpuStruct also
    // constant.
    EXPECT_EQ(declared<K::NamespaceScope>("=> 5;", "x"), "VarSet(x int {|constexpr static} 5)");
    EXPECT_EQ(declared<K::GpuStruct>("=> 5;", "x"), "VarSet(x int {|constant constexpr static} 5)");
    EXPECT_EQ(declared<K::HybridStruct>("=> 5;", "x"), "VarSet(x int {|constexpr static} 5)");
    // With a written constexpr and `=`, static is not added. GpuClass and HybridClass still add
    // constant, while HostStruct keeps just the given flag.
    EXPECT_EQ(declared<K::GpuClass>("= 1;", "y", flagsOf({"constexpr"})),
              "VarSet(y int {|constant constexpr} 1)");
    EXPECT_EQ(declared<K::HybridClass>("= 1;", "y", flagsOf({"constexpr"})),
              "VarSet(y int {|constant constexpr} 1)");
    EXPECT_EQ(declared<K::HostStruct>("= 1;", "y", flagsOf({"constexpr"})), "VarSet(y int {|constexpr} 1)");
    EXPECT_EQ(declared<K::NamespaceScope>("= 1;", "y", flagsOf({"mutable"})), "1: invalid flag: mutable");
    // A template head gives the node its flag set even when empty, and comes fourth.
    EXPECT_EQ(declared<K::NamespaceScope>("= 0;", "v", {}, cvar(cvar::vector_t{cvar(cvar::csym("T"))})),
              "VarSet(v int {|} [T] 0)");
    // With neither flags nor a template head the node has no flag set, so the braces printed after
    // int are the map value. A braced list without keys gives VarInit instead of VarSet.
    EXPECT_EQ(declared<K::NamespaceScope>("{a: 1};", "m"), "VarSet(m int {\n  a: 1\n})");
    EXPECT_EQ(declared<K::NamespaceScope>("{1, 2};", "l"), "VarInit(l int Initializer([1 2]))");
}

// The second column names the enclosing scope: `[[x]] S(int);` inside S is no nested vector
// declaration. A line break right after `]]` also turns the answer to false, whereas one after the
// name does not.
TEST(NestedVectors, Lookahead) {
    for (const auto& [text, scope, answer] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"[[int]] v = x;", "", true},
             {"[[int]]& r", "", true},
             {"[[int]]* p", "", true},
             {"[[nodiscard]] int f();", "", false},
             {"[[deprecated]] T x;", "", false},
             {"[[word]] x;", "", true},
             {"[[T]] f(int x);", "", true},
             {"[[T]] f(int x) -> int;", "", false},
             {"[[x]] S(int);", "S", false},
             {"[[a)]] x;", "", false},
             {"[[a] x;", "", false},
             {"[[int]]\nx;", "", false},
             {"[[int]] x\n", "", true},
         }) {
        SCOPED_TRACE(text);
        test::Lexer lexer(text);
        EXPECT_EQ(lexer.p.nestedVectorDeclaration(cstr(scope)), answer);
        // The lookahead must consume no text and record no tokens, whichever answer it gives, so
        // that the caller can read the same text again from its start.
        EXPECT_EQ(lexer.pos(), 0u);
        EXPECT_TRUE(lexer.tokens().empty());
    }
}

TEST(StructuredBindings, Lookahead) {
    // The bracket must follow auto, with const, `&`, `&&` or `*` allowed between; const alone is
    // not enough, and autox is a different word.
    for (const auto& [text, answer] : std::vector<std::pair<std::string, bool>>{
             {"auto [a] = p;", true},
             {"const auto const & [a] = p;", true},
             {"auto&&[a]", true},
             {"auto * [a]", true},
             {"const [a]", false},
             {"autox [a]", false},
             {"auto x", false},
             {"auto &", false},
         }) {
        test::Lexer lexer(text);
        EXPECT_EQ(lexer.p.bindingAhead(), answer) << text;
        EXPECT_EQ(lexer.pos(), 0u);
    }
    // As in `declared`, the text starts after the type, and auto is handed over as a value.
    test::Lexer lexer(" [a, b](f(x));");
    KXParser_::FlagSet flags = flagsOf({"static"});
    EXPECT_EQ(test::treeText(cvar(lexer.p.bindingDef<false>(cvar(cvar::csym("auto")), flags))),
              "BindingArgs([a b] auto {|static} [Call(f(x))])");
    KXParser_::FlagSet wrong = flagsOf({"mutable"});
    // This text also lacks an initializer, yet the error reported is the one for the flag.
    test::Lexer other(" [a];");
    EXPECT_EQ(test::errorOf([&] { other.p.bindingDef<true>(cvar(cvar::csym("auto")), wrong); }),
              "1: invalid flag: mutable");
}

} // namespace
} // namespace vx
