// Template argument lists and explicit instantiations: the arguments through the declarators, the
// compile-time function form and the expression parser, and the Instantiate nodes with their flag.
#include <string>

#include <gtest/gtest.h>

#include <vx/KXParser.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"

namespace vx {
namespace {

using test::runErrors;
using test::runTrees;

// The arguments of `templateArguments` at the start of the text, and what is left after them.
std::string arguments(const std::string& text, std::string* rest = nullptr) {
    test::Lexer lexer(text);
    try {
        const cvar list(lexer.p.templateArguments());
        if (rest) *rest = lexer.rest();
        return test::treeText(list);
    } catch (const CError& e) {
        return e.message();
    }
}

TEST(TemplateArguments, Lists) {
    std::string rest;
    EXPECT_EQ(arguments("< > x", &rest), "[]");
    EXPECT_EQ(rest, " x");
    EXPECT_EQ(arguments("<int, 3, N + 1>;", &rest), "[int 3 N + 1]");
    EXPECT_EQ(rest, ";");
    EXPECT_EQ(arguments("<std::vector<int>, const char*>"),
              "[Templated(std::vector [int]) Type(char 1 \"*\")]");
    EXPECT_EQ(arguments("<A<B<int>>>"), "[Templated(A [Templated(B [int])])]");
    EXPECT_EQ(arguments("<int, 1'000>"), "[int 1000]");
    EXPECT_EQ(arguments("<T, Ts...>"), "[T Expand(Ts)]");
    EXPECT_EQ(arguments("<Ts ...>"), "[Expand(Ts)]");
    EXPECT_EQ(arguments("<int,\n  char>"), "[int char]");
    // A pack whose "..." the type reader kept in the modifier text.
    EXPECT_EQ(arguments("<T&...>"), "[Expand(Type(T 0 \"&\"))]");
    EXPECT_EQ(arguments("<const T*...>"), "[Expand(Type(T 1 \"*\"))]");
}

TEST(TemplateArguments, Refusals) {
    EXPECT_EQ(arguments("<int,>"), "1: expected a template argument");
    EXPECT_EQ(arguments("<int, >"), "1: expected a template argument");
    EXPECT_EQ(arguments("<a b>"), "1: expected: ,");
    EXPECT_EQ(arguments("int>"), "1: expected: <");
    EXPECT_EQ(arguments(" <int>"), "1: expected: <");
}

// The expression parser reads template arguments of its own names.
TEST(TemplateArguments, InExpressions) {
    for (const auto& [text, tree] : std::vector<std::pair<std::string, std::string>>{
             {"f<1'000>(x)", "TemplatedCall(f(x) [1000])"},
             {"std::array<int, 1'000>", "Templated(std::array [int 1000])"},
             {"A<B<int>>", "Templated(A [Templated(B [int])])"},
             {"a<b<c>>(d)", "TemplatedCall(a(d) [Templated(b [c])])"},
             {"f<int, 2 + 3>", "Templated(f [int 2 + 3])"},
             {"g<Ts...>()", "TemplatedCall(g() [Expand(Ts)])"},
             // `::` after an operand is the scope operator; after an operator it opens a global name.
             {"o.f<decltype(m)::value>(a)", "TemplatedCall(o f(a) [Scope(DeclType(m) value)])"},
             {"decltype(m)::type", "Scope(DeclType(m) type)"},
             {"A<T>::x", "Scope(Templated(A [T]) x)"},
             {"a * ::b", "a * ::b"},
         }) {
        KXParser parser;
        parser.setLineComments(true);
        EXPECT_EQ(test::treeText(parser.parseExpr(cstr(text))), tree) << text;
    }
}

TEST(ExplicitInstantiation, RecordForms) {
    runTrees({
        {"template class S<int>;", "Block(Instantiate(ClassDecl(Templated(S [int])) {|}))"},
        {"template struct S<int>\nint y;",
         "Block(Instantiate(StructDecl(Templated(S [int])) {|}) Var(y int))"},
        {"extern template union U<int, 3>;", "Block(Instantiate(UnionDecl(Templated(U [int 3])) {|extern}))"},
        {"namespace N { template class S<int> }",
         "Block(Namespace(N Block(Instantiate(ClassDecl(Templated(S [int])) {|}))))"},
        {"template int x;", "Block(Instantiate(Var(x int) {|}))"},
        {"template int x, *y;", "Block(Instantiate(DeclGroup([Var(x int) Var(y Type(int 0 \"*\"))]) {|}))"},
    });
}

TEST(ExplicitInstantiation, Functions) {
    runTrees({
        // The template-parameter argument of a function's node is cleared; its arguments stay.
        {"template int f<int>(int);",
         "Block(Instantiate(FuncDecl(f(Var(int)) int {|} null null [int]) {|}))"},
        {"template int A::f<int>(int);",
         "Block(Instantiate(MethodDefDecl(A f(Var(int)) int {|} null null [int]) {|}))"},
        // Nodes without the template positions come back unchanged.
        {"template S<int> f();", "Block(Instantiate(FuncDecl(f() Templated(S [int]) {|}) {|}))"},
        // A name after a class key and its type: a declaration of that type.
        {"template class S<int> f();",
         "Block(Instantiate(FuncDecl(f() ElaboratedType(class Templated(S [int])) {|}) {|}))"},
        {"template void S<int>::f();",
         "Block(Instantiate(MethodDefDecl(Templated(S [int]) f() void {|}) {|}))"},
    });
    // A declaration that also reads as a variable with an initializer: the declaration reading.
    test::Lexer lexer(" int f(a);");
    lexer.p.lineComments = true;
    cvar::vector_t parameters, values;
    parameters.push_back(cvar(cvar::cfunc("Var", cvar(cvar::csym("a")))));
    values.push_back(cvar(cvar::csym("a")));
    lexer.p.parenReadings.insert_or_assign(
        uint64_t(6),
        cvar(cvar::cfunc("ParenDeclarations", cvar(std::move(parameters)), cvar(std::move(values)))));
    KXParser_::FlagSet flags;
    EXPECT_EQ(test::treeText(cvar(lexer.p.instantiationDef(0, 0, flags))),
              "Instantiate(FuncDecl(f(Var(a)) int {|}) {|})");
}

TEST(ExplicitInstantiation, Refusals) {
    runErrors({
        {"template ;", "1: expected an explicit instantiation declaration"},
        {"template", "1: expected an explicit instantiation declaration"},
        {"namespace N { template }", "1: expected an explicit instantiation declaration"},
        {"template class S<int> 3;", "1: expected terminator"},
        {"template class S<int>", "1: expected terminator"},
        {"template template class S<int>;", "1: invalid explicit instantiation"},
        {"static template class S<int>;", "1: invalid flag: static"},
        {"template <class T> template class S<T>;", "1: invalid explicit instantiation"},
    });
}

TEST(ExplicitInstantiation, Flag) {
    for (const char* text : {" class S<int>;", " int x;", " class S<int> x", " ;"}) {
        test::Lexer lexer(text);
        KXParser_::FlagSet flags;
        flags.insert(cvar(cvar::csym("extern")));
        try {
            const cvar node(lexer.p.instantiationDef(0, 0, flags));
            EXPECT_TRUE(node.isFunc("Instantiate", 2)) << text;
        } catch (const CError&) {
        }
        EXPECT_EQ(lexer.p.explicitInstantiation, 0u) << text;
        EXPECT_EQ(flags.size(), 1u) << text;
    }
    // While the declaration is read the flag is set: the declarator takes template arguments.
    runTrees({{"template int *v<int>;",
               "Block(Instantiate(Var(Scope(null Templated(v [int])) Type(int 0 \"*\")) {|}))"}});
}

} // namespace
} // namespace vx
