// Parameter declarations read one at a time: where each form leaves the position, the catch
// parameter's reader, and the declared names that go on with template arguments.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"

namespace vx {
namespace {

using K = KXParser_;

// One parameter of `text` read by the reader of scope kind M with the given flags, with line
// comments on: the node and what is left unread after " | ", or the error.
template <K::Mode M, bool Placeholders, bool Defaults> std::string parameter(const std::string& text) {
    test::Lexer lexer(text);
    lexer.p.lineComments = true;
    try {
        const cvar node(lexer.p.varDef<M, Placeholders, true, Defaults>());
        EXPECT_TRUE(test::hashesValid(node)) << text;
        return test::treeText(node) + " | " + lexer.rest();
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

struct Row {
    std::string text;
    std::string result;
};

TEST(ParameterDeclarations, WhereEachFormStops) {
    const auto full = parameter<K::NamespaceScope, true, true>;
    for (const Row& row : std::vector<Row>{
             // The position stays at the "," or ")" after a bare type.
             {"int, x", "Var(int) | , x"},
             {"int x , y", "Var(x int) | , y"},
             {"int x /* c */\n , y", "Var(x int) | , y"},
             {"int x = 1, y", "VarSet(x int 1) | , y"},
             {"int x = 1 )", "VarSet(x int 1) | )"},
             {"C auto x = 2)", "AutoVarSet(x C auto 2) | )"},
             {"this int x)", "ThisParam(Var(x int)) | )"},
         })
        EXPECT_EQ(full(row.text), row.result) << row.text;
    const auto gpu = parameter<K::GpuClass, true, true>;
    EXPECT_EQ(gpu("Ts&&... xs)"), "Var(xs Expand(Type(Ts 0 \"&&\"))) | )");
}

TEST(ParameterDeclarations, CatchParameters) {
    const auto catchParameter = parameter<K::HostFunction, false, false>;
    for (const Row& row : std::vector<Row>{
             {"const Error& e)", "Var(e Type(Error 1 \"&\")) | )"},
             {"int)", "Var(int) | )"},
             {"Error&)", "Var(Type(Error 0 \"&\")) | )"},
             {"Args... args)", "Var(args Expand(Args)) | )"},
             {"this Self&& self)", "ThisParam(Var(self Type(Self 0 \"&&\"))) | )"},
             {"thisValue x)", "Var(x thisValue) | )"},
             {"this_x y)", "Var(y this_x) | )"},
             {"[[deprecated]] int x)", "Var(x int {|Attributes([Attribute(deprecated none)])}) | )"},
             {"int x [[a]])", "Var(x int {|Attributes([Attribute(a none)])}) | )"},
             // No default value and no placeholder forms: "=" is left to the caller, and a
             // constrained placeholder is one type.
             {"int x = 1)", "Var(x int) | = 1)"},
             {"C auto e)", "Var(e ConstrainedType(C auto)) | )"},
             {"this this int x)", "error: 1: duplicate this"},
         })
        EXPECT_EQ(catchParameter(row.text), row.result) << row.text;
}

TEST(ParameterDeclarations, CatchParameterStamp) {
    const std::string text = "\n  const Error&\n e)";
    test::Lexer lexer(text);
    lexer.p.fileId = 3;
    const cvar node(lexer.p.varDef<K::HostFunction, false, true, false>());
    const cvar& name = node.asFunction().args[0].deref();
    EXPECT_EQ(name.line_, 1u);
    EXPECT_EQ(name.fileId_, 3u);
    EXPECT_EQ(lexer.line(), 3u);
}

// The name the declarator read, then the text at the position: the tree of the whole name and what
// is left, or "null" and the untouched text.
std::string variableName(const char* name, bool templated, const std::string& text) {
    test::Lexer lexer(text);
    lexer.p.lineComments = true;
    try {
        const cvar result = lexer.p.variableName(cstr(name), templated);
        if (result.isNull()) return "null | " + lexer.rest();
        return test::treeText(result) + " | " + lexer.rest();
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

TEST(VariableNames, TemplateIdsAndQualifiedNames) {
    struct NameRow {
        const char* name;
        bool templated;
        std::string text;
        std::string result;
    };
    for (const NameRow& row : std::vector<NameRow>{
             {"pi", true, "<float> = 3.14f;", "Templated(pi [float]) | = 3.14f;"},
             {"pi", false, "<float> = 3.14f;", "null | <float> = 3.14f;"},
             {"Box", false, "<int>::count = 0;", "Scope(Templated(Box [int]) count) | = 0;"},
             {"A::B", false, "<int> = 1", "Templated(A::B [int]) | = 1"},
             {"pi", true, "<int>;", "Templated(pi [int]) | ;"},
             {"v", true, "<int>\n", "Templated(v [int]) | \n"},
             {"v", true, "<int>  [3];", "Templated(v [int]) | [3];"},
             {"v", true, "<int>{1}", "Templated(v [int]) | {1}"},
             {"v", true, "<int>, w;", "Templated(v [int]) | , w;"},
             {"A", false, "<int>::template value<2> = 1",
              "Scope(Templated(A [int]) Template(Templated(value [2]))) | = 1"},
             {"v", true, "<(a > b)> = 1", "Templated(v [Paren(a > b)]) | = 1"},
             {"v", true, "<'>'> = 1", "Templated(v [Char(\">\")]) | = 1"},
             {"v", true, "<1'000> = 1", "Templated(v [1000]) | = 1"},
             {"v", true, "<A<int>> = 1", "Templated(v [Templated(A [int])]) | = 1"},
             {"v", true, "<int /* > */> = 1", "Templated(v [int]) | = 1"},
             // Shapes that are not a declared name.
             {"A", false, "<int>:: = 1", "null | <int>:: = 1"},
             // A member operator function, whatever its operator.
             {"V", false, "<T>::operator=(const V& x);", "null | <T>::operator=(const V& x);"},
             {"V", true, "<T>::operator==(int x) const;", "null | <T>::operator==(int x) const;"},
             {"v", true, "<int>(x)", "null | <int>(x)"},
             {"v", true, "<int>", "null | <int>"},
             {"v", true, "<int", "null | <int"},
             {"v", true, "<int> ", "null | <int> "},
         })
        EXPECT_EQ(variableName(row.name, row.templated, row.text), row.result) << row.name << row.text;
}

TEST(VariableNames, Failures) {
    EXPECT_EQ(variableName("v", true, "<\"x> = 1"), "error: 1: unterminated quoted literal");
    EXPECT_EQ(variableName("v", true, "<int /* > = 1"), "error: 1: unterminated block comment");
    EXPECT_EQ(variableName("v", true, "<int +> = 1").rfind("error: 1: ", 0), 0u);
    EXPECT_EQ(variableName("v", true, "<" + std::string(70000, 'a') + "> = 1"),
              "error: 1: token exceeds 65535 bytes");
}

// The name becomes one word token; the lines of its arguments are the source lines.
TEST(VariableNames, TokensAndLines) {
    const std::string text = "<int,\n  char,\n  long> = 1;";
    test::Lexer lexer(text);
    lexer.p.fileId = 4;
    KXParserTestAccess::setLine(lexer.p, 5);
    const cvar result = lexer.p.variableName(cstr("v"), true);
    EXPECT_EQ(lexer.rest(), "= 1;");
    EXPECT_EQ(lexer.line(), 7u);
    ASSERT_EQ(lexer.tokens().size(), 1u);
    EXPECT_EQ(lexer.tokens()[0].kind(), 0u);
    EXPECT_EQ(lexer.tokens()[0].start(), 0u);
    EXPECT_EQ(lexer.tokens()[0].length, text.find(" = "));
    const cvar::vector_t& arguments = result.asFunction().args[1].asVector();
    EXPECT_EQ(arguments[1].deref().line_, 6u);
    EXPECT_EQ(arguments[2].deref().line_, 7u);
    EXPECT_EQ(arguments[2].deref().fileId_, 4u);
}

// The namespace-scope path puts the whole name in place of the declared one.
TEST(VariableNames, AtNamespaceScope) {
    test::runTrees({
        {"int Box<int>::count = 0;", "Block(VarSet(Scope(Templated(Box [int]) count) int 0))"},
        {"int A::B<int> = 1;", "Block(VarSet(Templated(A::B [int]) int 1))"},
        {"static int Box<int>::a = 1, *b;",
         "Block(DeclGroup([VarSet(Scope(Templated(Box [int]) a) int {|static} 1) "
         "Var(b Type(int 0 \"*\") {|static})]))"},
        // The operator functions of a class template are defined as its other members.
        {"template <typename T> V<T>& V<T>::operator=(const V<T>& x) { return *this; }",
         "Block(MethodDef(Templated(V [T]) operator=(Var(x Type(Templated(V [T]) 1 \"&\"))) Type(Templated(V "
         "[T]) 0 "
         "\"&\") {|} [TemplateType(T)] null [] Block(Ret(Star(this)))))"},
        {"bool V<int>::operator==(int x) const;",
         "Block(MethodDefDecl(Templated(V [int]) operator==(Var(x int)) bool {|const}))"},
        {"template <class T> int V<T>::operatorx = 1;",
         "Block(VarSet(Scope(Templated(V [T]) operatorx) int {|} [TemplateType(T)] 1))"},
        // Without a template head an unqualified name with arguments is a compile-time function.
        {"int v<int> = 1;", "Block(CTFunc(v int null null {|} [int] 1))"},
    });
    test::runErrors({
        {"int Box<int>::count = 0", "1: expected terminator"},
    });
    test::runStamps({
        {"\nint Box<int>::count = 0;", {0}, 2, true},
        {"\nint Box<int>::count = 0;", {0, 0}, 2, true},
    });
}

} // namespace
} // namespace vx
