// References and cv qualifiers of a declaration's type: a `&` or `&&` on either side of the blank
// between type and declarator, at namespace scope and in parameter lists; `const` and `volatile`
// after a template-id or a parenthesized form; and the expressions that must stay logical and
// bitwise and.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "support/KVONCanonical.h"

namespace vx {
namespace {

using test::runErrors;
using test::runTrees;

// The canonical tree of an expression through the public expression parse, or "error: " and the
// message.
std::string expression(const char* source) {
    KXParser parser;
    try {
        const cvar tree = parser.parseExpr(cstr(source));
        EXPECT_TRUE(test::hashesValid(tree)) << source;
        return test::canonical(tree);
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

TEST(QualifiersAndReferences, QualifiersStayWithTheTypeBeforeADetachedReference) {
    runTrees({
        {"const int &r = i;", "Block(VarSet(r Type(Type(int 1 \"\") 0 \"&\") i))"},
        {"const int& r = i;", "Block(VarSet(r Type(int 1 \"&\") i))"},
        {"int const &r = i;", "Block(VarSet(r Type(Type(int 1 \"\") 0 \"&\") i))"},
        {"volatile int &v = i;", "Block(VarSet(v Type(Qualified(int {|volatile}) 0 \"&\") i))"},
        {"unsigned &u = i;", "Block(VarSet(u Type(Type(int 2 \"\") 0 \"&\") i))"},
        {"const std::vector<int> &v = w;",
         "Block(VarSet(v Type(Type(Templated(std::vector [int]) 1 \"\") 0 \"&\") w))"},
        // The pointer attached to the type stays in it; the reference after it is the declarator's.
        {"const int*&r = p;", "Block(VarSet(r Type(Type(int 1 \"*\") 0 \"&\") p))"},
        {"int *&r = p;", "Block(VarSet(r Type(Type(int 0 \"*\") 0 \"&\") p))"},
        // GNU restrict after a detached pointer, as after an attached one.
        {"int *__restrict p = q;", "Block(VarSet(p Qualified(Type(int 0 \"*\") {|__restrict}) q))"},
        {"int* __restrict__ const p = q;",
         "Block(VarSet(p Type(Qualified(Type(int 0 \"*\") {|__restrict}) 16 \"\") q))"},
        // A pointer apart from both its type and the restrict qualifier is still the declarator's.
        {"int * __restrict__ const p = q;",
         "Block(VarSet(p Type(Qualified(Type(int 0 \"*\") {|__restrict}) 16 \"\") q))"},
        {"void f(char * __restrict s);",
         "Block(FuncDecl(f(Var(s Qualified(Type(char 0 \"*\") {|__restrict}))) void {|}))"},
        // Detached from the name, the reference joins the pointer in the type.
        {"int*& r = p;", "Block(VarSet(r Type(int 0 \"*&\") p))"},
        {"void f(State*& s, int*&& t, char*&);", "Block(FuncDecl(f(Var(s Type(State 0 \"*&\")) Var(t "
                                                 "Type(int 0 \"*&&\")) Var(Type(char 0 \"*&\"))) void {|}))"},
        {"struct A { P*& held; };", "Block(Struct(A [] Block(Var(held Type(P 0 \"*&\")))))"},
        {"const char *const p = 0;",
         "Block(VarSet(p Qualified(Type(Type(char 1 \"\") 0 \"*\") {|const}) 0))"},
        // The later declarators of the group start from the qualified type.
        {"const int &a, b;",
         "Block(DeclGroup([Var(a Type(Type(int 1 \"\") 0 \"&\")) Var(b Type(int 1 \"\"))]))"},
        // After a comma the next declarator may stand on a later line, past a comment.
        {"const int a = 1,\n    b = 2, // two\n    c = 3;",
         "Block(DeclGroup([VarSet(a Type(int 1 \"\") 1) VarSet(b Type(int 1 \"\") 2) VarSet(c Type(int 1 "
         "\"\") 3)]))"},
        {"struct A {\n    int x,\n        y;\n};",
         "Block(Struct(A [] Block(DeclGroup([Var(x int) Var(y int)]))))"},
        {"int (*fp)(const int &x);",
         "Block(Var(fp Type(FunctionType(int [Var(x Type(Type(int 1 \"\") 0 \"&\"))] {|}) 0 \"*\")))"},
    });
}

TEST(QualifiersAndReferences, RvalueReferences) {
    runTrees({
        {"int &&x = 1;", "Block(VarSet(x Type(int 0 \"&&\") 1))"},
        {"int&& x = 1;", "Block(VarSet(x Type(int 0 \"&&\") 1))"},
        {"const int &&r = 1;", "Block(VarSet(r Type(Type(int 1 \"\") 0 \"&&\") 1))"},
        {"std::pair<int, int> &&p = f();",
         "Block(VarSet(p Type(Templated(std::pair [int int]) 0 \"&&\") Call(f())))"},
        {"int &&[[x]] r = 1;", "Block(VarSet(r AttributedType(Type(int 0 \"&&\") [Attribute(x none)]) 1))"},
        {"auto (*fp)() -> const int &;", "Block(Var(fp Type(FunctionType(auto [] "
                                         "{|TrailingReturn(Type(Type(int 1 \"\") 0 \"&\"))}) 0 \"*\")))"},
        {"int (*fp)(int &&x);",
         "Block(Var(fp Type(FunctionType(int [Var(x Type(int 0 \"&&\"))] {|}) 0 \"*\")))"},
    });
    // A reference modifier is written against its name or its type, never apart from both.
    runErrors({
        {"int && x;", "1: space after pointer or reference modifier"},
        {"int & x;", "1: space after pointer or reference modifier"},
        {"const int & r = i;", "1: space after pointer or reference modifier"},
    });
}

TEST(QualifiersAndReferences, StructuredBindingsKeepTheirReference) {
    runTrees({
        {"auto &[a, b] = p;", "Block(BindingSet([a b] Type(auto 0 \"&\") {|} p))"},
        {"auto &&[a, b] = p;", "Block(BindingSet([a b] Type(auto 0 \"&&\") {|} p))"},
        {"auto && [a, b] = p;", "Block(BindingSet([a b] Type(auto 0 \"&&\") {|} p))"},
        {"const auto &[a, b] = p;", "Block(BindingSet([a b] Type(auto 1 \"&\") {|} p))"},
        {"const auto& [a, b] = p;", "Block(BindingSet([a b] Type(auto 1 \"&\") {|} p))"},
        // Attributes after the reference are a declarator's, not binding names.
        {"int &[[x]] r = i;", "Block(VarSet(r AttributedType(Type(int 0 \"&\") [Attribute(x none)]) i))"},
    });
}

TEST(QualifiersAndReferences, QualifiersAfterTemplateIdsAndParentheses) {
    runTrees({
        {"std::vector<int> const v = w;", "Block(VarSet(v Type(Templated(std::vector [int]) 16 \"\") w))"},
        {"std::vector<int> const &v = w;",
         "Block(VarSet(v Type(Type(Templated(std::vector [int]) 16 \"\") 0 \"&\") w))"},
        {"std::vector<int>const& v = w;",
         "Block(VarSet(v Type(Type(Templated(std::vector [int]) 16 \"\") 0 \"&\") w))"},
        {"std::map<int, T> volatile &m = w;",
         "Block(VarSet(m Type(Qualified(Templated(std::map [int T]) {|volatile}) 0 \"&\") w))"},
        {"A<B<int>> const &r = x;",
         "Block(VarSet(r Type(Type(Templated(A [Templated(B [int])]) 16 \"\") 0 \"&\") x))"},
        {"decltype(x) const &r = x;", "Block(VarSet(r Type(Type(DeclType(x) 16 \"\") 0 \"&\") x))"},
        // Inside the brackets the qualifier stays with its own argument.
        {"std::vector<T const> v;", "Block(Var(v Templated(std::vector [Type(T 16 \"\")])))"},
        {"std::vector<T const*, A> v;",
         "Block(Var(v Templated(std::vector [Type(Type(T 16 \"\") 0 \"*\") A])))"},
        {"std::vector<int const> v;", "Block(Var(v Templated(std::vector [Type(int 1 \"\")])))"},
    });
    struct Row {
        const char* source;
        const char* tree;
    };
    for (const Row& row : std::vector<Row>{
             {"static_cast<std::vector<int> const&>(x)",
              "StaticCast(x Type(Type(Templated(std::vector [int]) 16 \"\") 0 \"&\"))"},
             {"static_cast<T const*>(p)", "StaticCast(p Type(Type(T 16 \"\") 0 \"*\"))"},
             {"sizeof(T const)", "Sizeof(Type(T 16 \"\"))"},
             {"sizeof(decltype(x) volatile)", "Sizeof(Qualified(DeclType(x) {|volatile|}))"},
             {"(T const&)x", "Cast(x Type(Type(T 16 \"\") 0 \"&\"))"},
         })
        EXPECT_EQ(expression(row.source), row.tree) << row.source;
}

// The parameter list of `text`, which opens with its "(", read by the parameter-list entry with line
// comments on: the tree, or "error: " and the message.
std::string params(const std::string& text) {
    KXParser_ p;
    p.lineComments = true;
    try {
        const cvar list = p.parseBuffer<16>(text.data(), text.size(), cstr());
        EXPECT_TRUE(test::hashesValid(list)) << text;
        return test::treeText(list);
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

TEST(QualifiersAndReferences, ParameterLists) {
    struct Row {
        std::string list;
        std::string tree;
    };
    for (const Row& row : std::vector<Row>{
             {"(const int &x)", "[Var(x Type(Type(int 1 \"\") 0 \"&\"))]"},
             {"(const int& x)", "[Var(x Type(int 1 \"&\"))]"},
             {"(const int &x = 1)", "[VarSet(x Type(Type(int 1 \"\") 0 \"&\") 1)]"},
             {"(const int &)", "[Var(Type(Type(int 1 \"\") 0 \"&\"))]"},
             {"(const T<int> &x)", "[Var(x Type(Type(Templated(T [int]) 1 \"\") 0 \"&\"))]"},
             {"(int &&x)", "[Var(x Type(int 0 \"&&\"))]"},
             {"(unsigned &&)", "[Var(Type(Type(int 2 \"\") 0 \"&&\"))]"},
             {"(Ts &&... xs)", "[Var(xs Expand(Type(Ts 0 \"&&\")))]"},
             {"(Ts&&... xs)", "[Var(xs Expand(Type(Ts 0 \"&&\")))]"},
             {"(int &&...x)", "[Var(x Expand(Type(int 0 \"&&\")))]"},
             {"(int &... x)", "[Var(x Expand(Type(int 0 \"&\")))]"},
             {"(auto &&x)", "[Var(x Type(auto 0 \"&&\"))]"},
             {"(C auto &&x)", "[AutoVar(x C AutoType(auto 0 \"&&\"))]"},
             {"(const auto &x)", "[Var(x Type(Type(auto 1 \"\") 0 \"&\"))]"},
             // The GNU restrict spellings qualify the pointer before them, as const does.
             {"(char* __restrict s, const char* __restrict__ t)",
              "[Var(s Qualified(Type(char 0 \"*\") {|__restrict})) Var(t Qualified(Type(char 1 \"*\") "
              "{|__restrict}))]"},
             {"(char *__restrict s)", "[Var(s Qualified(Type(char 0 \"*\") {|__restrict}))]"},
             // Apart from both the type and the name, as glibc writes them.
             {"(char * __restrict s, int & __restrict__ r)",
              "[Var(s Qualified(Type(char 0 \"*\") {|__restrict})) Var(r Qualified(Type(int 0 \"&\") "
              "{|__restrict}))]"},
             {"(int && x)", "error: 1: space after pointer or reference modifier"},
             {"(int & x)", "error: 1: space after pointer or reference modifier"},
         })
        EXPECT_EQ(params(row.list), row.tree) << "list: " << row.list;
    // The gpu expression reader takes the same reading.
    test::Lexer gpu("const int &x, Ts &&... xs)");
    gpu.p.lineComments = true;
    EXPECT_EQ(test::treeText(cvar(gpu.p.funcParams<KXParser_::GpuClass>())),
              "[Var(x Type(Type(int 1 \"\") 0 \"&\")) Var(xs Expand(Type(Ts 0 \"&&\")))]");
}

// Outside a declaration's type the same spellings are still the operators.
TEST(QualifiersAndReferences, OperatorsOutsideDeclarations) {
    EXPECT_EQ(expression("a && b"), "And(a b)");
    EXPECT_EQ(expression("a && b && c"), "And(And(a b) c)");
    EXPECT_EQ(expression("a & b"), "BitAnd(a b)");
    EXPECT_EQ(expression("sizeof(int&&)"), "Sizeof(Type(int 0 \"&&\"))");
    // An array bound is an expression, also where the declaration's type is read.
    runTrees({
        {"int a[N & M];", "Block(Var(a ArrayType(int BitAnd(N M))))"},
        {"int a[N && M];", "Block(Var(a ArrayType(int N && M)))"},
    });
}

} // namespace
} // namespace vx
