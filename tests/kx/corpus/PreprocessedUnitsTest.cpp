// The normalisation of preprocessed translation units: the text steps by tables, and the whole
// pipeline on a small unit whose layout the dialect does not read before it.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <vx/KXParser.h>

#include "kx/corpus/PreprocessedUnits.h"
#include "support/TempDir.h"

namespace vx {
namespace {

TEST(PreprocessedUnits, AdjacentPlainStringLiteralsAreJoined) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"(f("a" "b");)", R"(f("ab");)"},
        {"s = \"use '\"\n      \"x\" \"' instead\";", "s = \"use 'x' instead\";"},
        {R"(g("a", "b");)", R"(g("a", "b");)"},
        // An escaped quote or backslash does not end the literal early.
        {R"(f("\"" "\\" "x");)", R"(f("\"\\x");)"},
        // A numeric escape at the end would take digits of the next literal.
        {R"(f("\x41" "B");)", R"(f("\x41" "B");)"},
        {R"(f("\101" "2");)", R"(f("\101" "2");)"},
        {R"(f("\x41z" "B");)", R"(f("\x41zB");)"},
        // Prefixed and raw literals stand as they are.
        {R"(f(u8"a" "b", "c" L"d");)", R"(f(u8"a" "b", "c" L"d");)"},
        {R"t(f(R"(x" "y)" "z");)t", R"t(f(R"(x" "y)" "z");)t"},
        {R"t(f(R"d(x)" ")d" "z");)t", R"t(f(R"d(x)" ")d" "z");)t"},
        // Character literals and digit separators are no string quotes.
        {R"(c = '"'; n = 1'000; f("a" "b");)", R"(c = '"'; n = 1'000; f("ab");)"},
        {R"(c = u8'"'; f("a" "b");)", R"(c = u8'"'; f("ab");)"},
        {"f(\"a\"", "f(\"a\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::joinStringLiterals(c.text), c.expected) << c.text;
}

TEST(PreprocessedUnits, NamespaceAttributesMoveBeforeTheName) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"namespace std __attribute__ ((__visibility__ (\"default\")))\n{\n",
         "namespace [[gnu::__visibility__ (\"default\")]] std\n{\n"},
        {"namespace __gnu_cxx __attribute__((__visibility__(\"default\"))) {",
         "namespace [[gnu::__visibility__(\"default\")]] __gnu_cxx {"},
        {"namespace a __attribute__((b(\")\"))) {", "namespace [[gnu::b(\")\")]] a {"},
        // A group of two attributes, an indented head and a head without a group stay.
        {"namespace a __attribute__((b, c)) {", "namespace a __attribute__((b, c)) {"},
        {"  namespace a __attribute__((b)) {", "  namespace a __attribute__((b)) {"},
        {"namespace a {\nint x;", "namespace a {\nint x;"},
        {"namespace __attribute__((b)) {", "namespace __attribute__((b)) {"},
        {"namespace a __attribute__((b)", "namespace a __attribute__((b)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::moveNamespaceAttributes(c.text), c.expected) << c.text;
}

// Concept definitions and requires clauses on lines of their own are joined and kept from
// clang-format; a clause's declaration head joins its line after the markers.
TEST(PreprocessedUnits, ConstraintsAreJoinedAndKeptFromTheFormatter) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"template<class T>\n  concept C = A<T>\n    && requires(T&& t) {\n      f(t);\n    };\nint x;\n",
         "template<class T>\n  /* clang-format off */concept C = A<T>\t&& requires(T&& t) { f(t); };"
         "/* clang-format on */\nint x;\n"},
        {"template<class T>\n  requires A<T>\n  || B<T>\n  constexpr void\n  f(T&& t) const\n  { }\n",
         "template<class T>\n  /* clang-format off */requires A<T> || B<T>/* clang-format on */ constexpr "
         "void f(T&& t) "
         "const { }\n"},
        // A clause goes on after `::`, `,` and `<` at a line end; a head may end in `;`.
        {"requires N::\n  C<T,\n  U>\nusing V = T;\nint y;\n",
         "/* clang-format off */requires N:: C<T, U>/* clang-format on */ using V = T;\nint y;\n"},
        // A stretch with a directive line, or one without its end, stays.
        {"concept C = A<T>\n#pragma x\n && B<T>;\n", "concept C = A<T>\n#pragma x\n && B<T>;\n"},
        {"concept C = A<T>", "concept C = A<T>"},
        {"  conceptual(x);\n  requires_x();\n", "  conceptual(x);\n  requires_x();\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::protectConstraints(c.text), c.expected) << c.text;
}

// clang-format's spacing of an `&` that opened a line (or followed a tab) gives way to the text's own.
TEST(PreprocessedUnits, ConjunctionsThatOpenedALineKeepTheirBlanks) {
    const struct {
        const char* before;
        const char* formatted;
        const char* expected;
    } cases[] = {
        {"noexcept(A<T>\n && B<T>)", "noexcept(A<T>&& B<T>)", "noexcept(A<T> && B<T>)"},
        {"noexcept(A<T>\t&& B<T>)", "noexcept(A<T>&& B<T>)", "noexcept(A<T> && B<T>)"},
        // Elsewhere clang-format's spacing stands: a reference, a product, a unary `&`.
        {"f(KeyType && key, T * p)", "f(KeyType&& key, T* p)", "f(KeyType&& key, T* p)"},
        {"g(a,\n &x)", "g(a, &x)", "g(a, &x)"},
        // A line break clang-format keeps is kept; literals are copied whole.
        {"a\n && b", "a\n    && b", "a\n    && b"},
        {"s = \"x  &&  y\";\n && z", "s = \"x  &&  y\";&& z", "s = \"x  &&  y\"; && z"},
        // Texts that differ other than in white space give the formatted text.
        {"a && b", "a || b", "a || b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::respaceModifiers(c.before, c.formatted), c.expected) << c.before;
}

// The layout of libstdc++'s headers: a function head over three lines, the pointer apart from its
// type, a namespace attribute, a string split over lines. Normalised it stays C++ and the dialect
// reads it.
TEST(PreprocessedUnits, NormalisedUnitIsOneDeclarationPerLine) {
    if (std::system("clang-format-14 --version >/dev/null 2>&1") != 0 ||
        std::system("g++ --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "clang-format-14 or g++ is missing";
    const std::string unit = "namespace n __attribute__ ((__visibility__ (\"default\")))\n"
                             "{\n"
                             "  template<typename _Type>\n"
                             "    constexpr\n"
                             "    inline bool\n"
                             "    __is_null(_Type * __ptr)\n"
                             "    { return __ptr == 0; }\n"
                             "  __attribute__ ((__deprecated__ (\"use '\" \"g\" \"' instead\")))\n"
                             "  bool f() noexcept;\n"
                             "}\n";
    test::TempDir dir;
    const std::string out = dir.file("unit.ii");
    ASSERT_TRUE(test::preprocessedUnit(dir.path(), "unit", unit, out));
    const std::string text = test::readUnitText(out);
    EXPECT_EQ(text, "namespace [[gnu::__visibility__(\"default\")]] n {\n"
                    "template <typename _Type> constexpr inline bool __is_null(_Type* __ptr) {\n"
                    "  return __ptr == 0;\n"
                    "}\n"
                    "__attribute__((__deprecated__(\"use 'g' instead\"))) bool f() noexcept;\n"
                    "}\n"
                    "int main() {\n"
                    "  return 0;\n"
                    "}\n");
    EXPECT_EQ(std::system(("g++ -std=c++20 -fsyntax-only -x c++ '" + out + "' 2>/dev/null").c_str()), 0);
    KXParser parser;
    EXPECT_NO_THROW(parser.parse(cstr(text)));
}

} // namespace
} // namespace vx
