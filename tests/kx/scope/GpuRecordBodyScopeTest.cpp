// The gpu and hybrid record bodies through the public parse: member functions declared in the gpu
// form or by their own specifiers, constructor and destructor bodies, the members that read as in host
// records, the attributed form, and every refusal. A gpu class body gives the trees of a gpu struct
// body, a hybrid class those of a hybrid struct.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/TreeValues.h"

namespace vx {
namespace {

using test::ErrorRow;
using test::parsedTree;
using test::parseError;
using test::TreeRow;

// Replaces every `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each row as written with `struct`, and again with `class` and `public:` first: the class body runs
// the same loop and gives the same members after the label.
void runStructAndClass(const std::vector<TreeRow>& rows) {
    for (const TreeRow& row : rows) {
        const std::string source = row.source, tree = row.tree;
        EXPECT_EQ(parsedTree(source), tree) << "source: " << source;
        const std::string classSource = replaced(replaced(source, "struct S {", "class S { public:"),
                                                 "struct S\n", "class S\n  public:\n");
        std::string classTree = replaced(tree, "Block(Struct(S [", "Block(Class(S [");
        const size_t body = classTree.find("] Block(");
        if (body != std::string::npos) classTree.insert(body + 8, "Public() ");
        EXPECT_EQ(parsedTree(classSource), classTree) << "source: " << classSource;
    }
}

void runErrorsStructAndClass(const std::vector<ErrorRow>& rows) {
    for (const ErrorRow& row : rows) {
        EXPECT_EQ(parseError(row.source), row.message) << "source: " << row.source;
        const std::string classSource = replaced(row.source, "struct S {", "class S {");
        EXPECT_EQ(parseError(classSource), row.message) << "source: " << classSource;
    }
}

TEST(GpuRecordBodyScope, GpuMemberFunctions) {
    runStructAndClass({
        // `gpu` joins the specifiers; the body is gpu code, where `thread` qualifies a local.
        {"gpu struct S { float f(float x) { thread float t = x; return t; } };",
         "Block(Struct(S [GPU()] Block(Method(f(Var(x float)) float {|gpu} Block(VarSet(t Type(float 32 "
         "\"\") x) "
         "Ret(t))))))"},
        // A written `gpu` is there once; `hybrid` stays beside it.
        {"gpu struct S { gpu float f(float x); hybrid float g(float x); };",
         "Block(Struct(S [GPU()] Block(MethodDecl(f(Var(x float)) float {|gpu}) MethodDecl(g(Var(x float)) "
         "float "
         "{|gpu hybrid}))))"},
        {"gpu struct S { friend void f(); static int n(); };",
         "Block(Struct(S [GPU()] Block(MethodDecl(f() void {|friend gpu}) MethodDecl(n() int {|gpu "
         "static}))))"},
        {"gpu struct S { operator int() const { return 1; } };",
         "Block(Struct(S [GPU()] Block(Convert(int {|const gpu} Block(Ret(1))))))"},
        {"gpu struct S { float g(float x) device; };",
         "Block(Struct(S [GPU()] Block(MethodDecl(g(Var(x float)) float {|device gpu}))))"},
        // A function-type declarator keeps its own specifiers; its body is gpu code.
        {"gpu struct S { int (f)(int x) { thread int t = x; return t; } };",
         "Block(Struct(S [GPU()] Block(Method(f(Var(x int)) int {|} Block(VarSet(t Type(int 32 \"\") x) "
         "Ret(t))))))"},
        {"gpu struct S { template<class T> T get(); };",
         "Block(Struct(S [GPU()] Block(MethodDecl(get() T {|gpu} [TemplateType(T)] null []))))"},
        // Data members are those of a host record.
        {"gpu struct S { int x = 1; int y : 3; };",
         "Block(Struct(S [GPU()] Block(VarSet(x int 1) BitFieldVar(y int {|} null 3))))"},
    });
    // In a host class the same member is host code throughout, and `thread` is a name.
    test::runTrees({
        {"class S { float f(float x) { return thread; } };",
         "Block(Class(S [] Block(Method(f(Var(x float)) float {|} Block(Ret(thread))))))"},
    });
}

TEST(GpuRecordBodyScope, GpuConstructorsAndDestructors) {
    runStructAndClass({
        {"gpu struct S { S() : x(0) { thread float t = 0; } ~S() { } int x; };",
         "Block(Struct(S [GPU()] Block(Ctor(S() {|} [[x [0]]] Block(VarSet(t Type(float 32 \"\") 0))) "
         "Dtor(S() {|} Block()) Var(x int))))"},
        // A gpu destructor takes an address space.
        {"gpu struct S { ~S() device; };", "Block(Struct(S [GPU()] Block(DtorDecl(S() {|device}))))"},
        {"gpu struct S { ~S() thread { } };", "Block(Struct(S [GPU()] Block(Dtor(S() {|thread} Block()))))"},
        {"gpu struct S {\n  S()\n  {\n  }\n};", "Block(Struct(S [GPU()] Block(Ctor(S() {|} [] Block()))))"},
        {"gpu struct S\n  S() : x(0)\n    thread float t = 0\n  int x\n",
         "Block(Struct(S [GPU()] Block(Ctor(S() {|} [[x [0]]] Block(VarSet(t Type(float 32 \"\") 0))) Var(x "
         "int))))"},
    });
}

TEST(GpuRecordBodyScope, HybridMemberFunctions) {
    runStructAndClass({
        // Constructor bodies are host code; a `gpu` member function is gpu code.
        {"hybrid struct S { S() { thread = 1; } gpu float g(float x) { thread float t = x; return t; } };",
         "Block(Struct(S [Hybrid()] Block(Ctor(S() {|} [] Block(thread = 1)) Method(g(Var(x float)) float "
         "{|gpu} "
         "Block(VarSet(t Type(float 32 \"\") x) Ret(t))))))"},
        // `hybrid`: the host form of the declaration, a gpu body.
        {"hybrid struct S { hybrid float h(float x) { thread float t = x; return t; } };",
         "Block(Struct(S [Hybrid()] Block(Method(h(Var(x float)) float {|hybrid} Block(VarSet(t Type(float "
         "32 \"\") "
         "x) Ret(t))))))"},
        {"hybrid struct S { float k(float x) { return thread; } };",
         "Block(Struct(S [Hybrid()] Block(Method(k(Var(x float)) float {|} Block(Ret(thread))))))"},
        {"hybrid struct S { gpu hybrid float b(float x); };",
         "Block(Struct(S [Hybrid()] Block(MethodDecl(b(Var(x float)) float {|gpu hybrid}))))"},
        {"hybrid struct S { friend void f(); };",
         "Block(Struct(S [Hybrid()] Block(MethodDecl(f() void {|friend}))))"},
        {"hybrid struct S { ~S() noexcept { } };",
         "Block(Struct(S [Hybrid()] Block(Dtor(S() {|noexcept} Block()))))"},
        // Members in the host form keep its deduction guides and function try blocks.
        {"hybrid struct S { template<class T> struct A { A(T); }; A(int) -> A<int>; };",
         "Block(Struct(S [Hybrid()] Block(Struct(A [] [TemplateType(T)] null [] Block(CtorDecl(A(Var(T)) "
         "{|}))) "
         "DeductionGuide(A(Var(int)) Templated(A [int]) {|}))))"},
        {"hybrid struct S { S() try { } catch (...) { } };",
         "Block(Struct(S [Hybrid()] Block(Ctor(S() {|} [] FunctionTry(Block() [[... Block()]])))))"},
    });
}

TEST(GpuRecordBodyScope, MembersAsInHostRecords) {
    runStructAndClass({
        // A nested record takes the body its own specifiers select.
        {"gpu struct S { struct T { void f() { } }; };",
         "Block(Struct(S [GPU()] Block(Struct(T [] Block(Method(f() void {|} Block()))))))"},
        {"gpu struct S { gpu struct T { void f() { } }; };",
         "Block(Struct(S [GPU()] Block(Struct(T [GPU()] Block(Method(f() void {|gpu} Block()))))))"},
        {"hybrid struct S { using U = int; typedef int V; enum E { a }; };",
         "Block(Struct(S [Hybrid()] Block(Using(U int {|}) Typedef(V int) Enum(null E {|} [[a none]]))))"},
        // Member values of an indented body.
        {"gpu struct S\n  int x 5\n  int m {a: 1}\n",
         "Block(Struct(S [GPU()] Block(VarInit(x int 5) VarSet(m int {\n  a: 1\n}))))"},
        {"gpu struct S { public: int x; private: int y; };",
         "Block(Struct(S [GPU()] Block(Public() Var(x int) Private() Var(y int))))"},
        {"gpu struct S { friend class T; friend U; };",
         "Block(Struct(S [GPU()] Block(FriendClass(T null) Friend(U))))"},
    });
}

TEST(GpuRecordBodyScope, AttributedMembers) {
    runStructAndClass({
        {"gpu struct S { [[nodiscard]] float f(float x) { return x; } };",
         "Block(Struct(S [GPU()] Block(Method(f(Var(x float)) float {|Attributes([Attribute(nodiscard "
         "none)]) gpu} "
         "Block(Ret(x))))))"},
        // Comments before the attributed member stay in the body, before it.
        {"gpu struct S {\n  [[a]]\n  // c\n  int x; };",
         "Block(Struct(S [GPU()] Block(LineComment(\" c\") Var(x int {|Attributes([Attribute(a none)])}))))"},
        {"hybrid struct S { [[a]] gpu float f(float x); };",
         "Block(Struct(S [Hybrid()] Block(MethodDecl(f(Var(x float)) float {|Attributes([Attribute(a none)]) "
         "gpu}))))"},
    });
}

// Member function and constructor names are declared-function tokens; members carry their lines.
TEST(GpuRecordBodyScope, TokensAndStamps) {
    const auto tokens = [](const char* source) {
        KXParser parser;
        parser.parse(cstr(source));
        return test::tokensOf(parser.tokens());
    };
    for (const auto& [source, token] : std::vector<std::pair<const char*, const char*>>{
             {"gpu struct S { float f(float x); };", "3@21+1"},
             {"hybrid struct S { gpu void g(); };", "3@27+1"},
             {"hybrid class S { void h(); };", "3@22+1"},
             {"gpu class S { S(); };", "3@14+1"},
         }) {
        const std::string all = tokens(source);
        EXPECT_NE(all.find(token), std::string::npos) << token << " in " << all << " of " << source;
    }
    test::runStamps({
        {"gpu struct S {\n  int x;\n  void f();\n};", {0, 2, 1}, 3, true},
        {"hybrid class S {\n\n  S() { }\n};", {0, 2, 0}, 3, true},
    });
}

TEST(GpuRecordBodyScope, Refusals) {
    runErrorsStructAndClass({
        // Member functions are checked with the gpu and hybrid specifier set.
        {"gpu struct S { consteval int c() { return 1; } };", "1: invalid flag: consteval"},
        {"gpu struct S { explicit int e(); };", "1: invalid flag: explicit"},
        {"gpu struct S { kernel void k(); };", "1: invalid flag: kernel"},
        {"hybrid struct S { consteval int c(); };", "1: invalid flag: consteval"},
        {"hybrid struct S { explicit int e(); };", "1: invalid flag: explicit"},
        {"hybrid struct S { kernel void k() { } };", "1: invalid flag: kernel"},
        // A function-type declarator keeps the host check.
        {"hybrid struct S { gpu int (f)(int); };", "1: invalid flag: gpu"},
        // No member function names another class's member, a friend's included.
        {"gpu struct S { friend void Other::f(); };", "1: invalid name: Other::f"},
        {"hybrid struct S { friend void Other::f(); };", "1: invalid name: Other::f"},
        {"gpu struct S { int A::f(); };", "1: invalid name: A::f"},
        {"gpu struct S { A::operator int(); };", "1: invalid name: A::operator"},
        {"hybrid struct S { A<int>::operator int(); };", "1: invalid name: A<...>::operator"},
        {"gpu struct S { ~T(); };", "1: invalid destructor name: T"},
        {"gpu struct S { if (x) { } };", "1: construct not allowed outside of function"},
        {"hybrid struct S { return 1; };", "1: construct not allowed outside of function"},
        {"gpu struct S { auto [a, b] = p; };", "1: a structured binding cannot be a class member"},
        {"gpu struct S { int x 5; };", "1: invalid definition"},
        {"gpu struct S { int x;", "1: expected closing brace"},
        {"hybrid struct S { int x; // c", "1: expected closing brace"},
        {"gpu struct S { [[a]] export int x; };", "1: export requires namespace scope"},
    });
    test::runErrors({
        {"class S { gpu float f(float x); };", "1: invalid flag: gpu"},
        {"struct S { hybrid float f(float x); };", "1: invalid flag: hybrid"},
    });
}

} // namespace
} // namespace vx
