// Declarations of the statement scopes: local variables and functions, the local declarator trial
// with its two readings, namespace aliases, using and typedef declarations, through the public parse
// of a function body and read directly in every statement scope kind.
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

// The rows' statements stand in the braced body of `void g()`; the tree is that body's Block.
std::vector<test::TreeRow> bodyTreeRows(const std::vector<std::pair<std::string, std::string>>& rows,
                                        std::vector<std::string>& sources, std::vector<std::string>& trees) {
    std::vector<test::TreeRow> out;
    for (const auto& [statements, block] : rows) {
        sources.push_back("void g() { " + statements + " }");
        trees.push_back("Block(Func(g() void {|} Block(" + block + ")))");
    }
    for (size_t i = 0; i < sources.size(); ++i)
        out.push_back({sources[i].c_str(), trees[i].c_str()});
    return out;
}

void runLocalBodies(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<std::string> sources, trees;
    sources.reserve(rows.size());
    trees.reserve(rows.size());
    test::runTrees(bodyTreeRows(rows, sources, trees));
}

TEST(LocalDeclarations, InitializerForms) {
    runLocalBodies({
        {"int a;", "Var(a int)"},
        {"int a = 1;", "VarSet(a int 1)"},
        {"int c{2};", "VarInit(c int Initializer([2]))"},
        {"int m{k: 1};", "VarSet(m int {\n  k: 1\n})"},
        // `=>` makes a constant: constexpr and static, in gpu bodies too without "constant".
        {"int n => 5;", "VarSet(n int {|constexpr static} 5)"},
        {"static int a;", "Var(a int {|static})"},
        {"static thread_local int t = 0;", "VarSet(t int {|static thread_local} 0)"},
        {"A::x y;", "Var(y A::x)"},
        {"int* p = &a;", "VarSet(p Type(int 0 \"*\") Amp(a))"},
        {"int v[3];", "Var(v ArrayType(int 3))"},
        {"int a = 1\nint b = 2\n", "VarSet(a int 1) VarSet(b int 2)"},
    });
}

TEST(LocalDeclarations, SeveralDeclarators) {
    runLocalBodies({
        {"int a = 1, *b, c{2};",
         "DeclGroup([VarSet(a int 1) Var(b Type(int 0 \"*\")) VarInit(c int Initializer([2]))])"},
        // Each declarator has its own flags: the attributes of one do not reach the next.
        {"static int x [[a]], y;",
         "DeclGroup([Var(x int {|Attributes([Attribute(a none)]) static}) Var(y int {|static})])"},
        {"int a; int b;", "Var(a int) Var(b int)"},
        // A modifier written against the name, after a blank, still makes a declarator.
        {"const auto &a = x, &b = y;", "DeclGroup([VarSet(a Type(Type(auto 1 \"\") 0 \"&\") x) VarSet(b "
                                       "Type(Type(auto 1 \"\") 0 \"&\") y)])"},
        {"T *p;", "Var(p Type(T 0 \"*\"))"},
        {"int &r = f(), *q\n", "DeclGroup([VarSet(r Type(int 0 \"&\") Call(f())) Var(q Type(int 0 \"*\"))])"},
        // A forwarding or rvalue reference written against the name, as `&` is.
        {"T &&r = f();", "VarSet(r Type(T 0 \"&&\") Call(f()))"},
        {"const auto &&a = x;", "VarSet(a Type(Type(auto 1 \"\") 0 \"&&\") x)"},
        {"int &&r = f(), &&s = g();",
         "DeclGroup([VarSet(r Type(int 0 \"&&\") Call(f())) VarSet(s Type(int 0 \"&&\") Call(g()))])"},
        // A run of modifiers with the qualifiers between them, as at namespace scope.
        {"const char **p = list;", "VarSet(p Type(Type(Type(char 1 \"\") 0 \"*\") 0 \"*\") list)"},
        {"int *const *q;", "Var(q Type(Qualified(Type(int 0 \"*\") {|const}) 0 \"*\"))"},
        {"T **&r = f();", "VarSet(r Type(Type(Type(T 0 \"*\") 0 \"*\") 0 \"&\") Call(f()))"},
        {"for (const char **p = list; *p; ++p) {}",
         "For(VarSet(p Type(Type(Type(char 1 \"\") 0 \"*\") 0 \"*\") list) Star(p) Inc(p) Block())"},
    });
}

TEST(LocalDeclarations, LocalFunctions) {
    runLocalBodies({
        {"int f(int);", "FuncDecl(f(Var(int)) int {|})"},
        {"int f(int), g;", "DeclGroup([FuncDecl(f(Var(int)) int {|}) Var(g int)])"},
        {"void h(int a = 3);", "FuncDecl(h(VarSet(a int 3)) void {|})"},
        {"auto f(int a) -> int;", "FuncDecl(f(Var(a int)) auto {|TrailingReturn(int)})"},
    });
}

TEST(LocalDeclarations, DeclarationOrExpression) {
    runLocalBodies({
        // Both readings: the base type, the declaration, the statement read as an expression.
        {"T (x);", "DeclOrExpr(T Var(x T) Call(T(x)))"},
        {"T (x) = y;", "DeclOrExpr(T VarSet(x T y) Call(T(x)) = y)"},
        {"T (x), (y);", "DeclOrExpr(T DeclGroup([Var(x T) Var(y T)]) Comma(Call(T(x)) Paren(y)))"},
        {"T (*p)(int);", "DeclOrExpr(T Var(p Type(FunctionType(T [Var(int)] {|}) 0 \"*\")) "
                         "ExprCall(Call(T(Star(p))) [int]))"},
        // A function declarator in parentheses: the declaration is the function's, "Decl" appended.
        {"T (f)(int);", "DeclOrExpr(T FuncDecl(f(Var(int)) T {|}) ExprCall(Call(T(f)) [int]))"},
        // No declarator sign, or an operator after the parenthesized name: expressions.
        {"f(x, y);", "Call(f(x y))"},
        {"a = b;", "a = b"},
        {"a(b) + c;", "Call(a(b)) + c"},
        {"a(b) == c;", "Call(a(b)) == c"},
    });
}

TEST(LocalDeclarations, BindingsAliasesAndTypedefs) {
    runLocalBodies({
        {"auto [a, b] = p;", "BindingSet([a b] auto {|} p)"},
        {"auto& [a, b] = p;", "BindingSet([a b] Type(auto 0 \"&\") {|} p)"},
        {"namespace fs = std::filesystem;", "NamespaceAlias(fs std::filesystem)"},
        {"using namespace std;", "UsingNamespace(std)"},
        {"using std::swap;", "Using(std::swap)"},
        {"using a::x, b::y;", "DeclGroup([Using(a::x) Using(b::y)])"},
        {"using T = int;", "Using(T int {|})"},
        {"typedef int* P, Q;", "DeclGroup([Typedef(P Type(int 0 \"*\")) Typedef(Q int)])"},
        {"typedef int T [[a]];", "Typedef(T int {|Attributes([Attribute(a none)])})"},
        {"constexpr int f<int> = 3;", "CTFunc(f int null null {|constexpr} [int] 3)"},
        {"V => int;", "Using(V int {|})"},
    });
}

// A declarator followed by a value without `=`: an initializer in an indented body only.
TEST(LocalDeclarations, IndentedInitializers) {
    test::runTrees({
        {"void g()\n  int x 5\n", "Block(Func(g() void {|} Block(VarInit(x int 5))))"},
        {"void g()\n  static int m {k: 1}\n",
         "Block(Func(g() void {|} Block(VarSet(m int {|static} {\n  k: 1\n}))))"},
    });
    test::runErrors({
        {"void g() { int x 5; }", "1: invalid definition"},
        {"void g()\n  mutable int x 5\n", "2: invalid flag: mutable"},
    });
}

TEST(LocalDeclarations, Messages) {
    test::runErrors({
        {"void g() {\n int a : 3;\n}", "2: a bit-field must be a class member"},
        {"void g() {\n mutable int m;\n}", "2: invalid flag: mutable"},
        {"void g() {\n template <class T> int v;\n}", "2: template definition not allowed here"},
        {"void g() {\n template <class T> T f(T), h;\n}",
         "2: a template declaration must declare one entity"},
        {"void g() {\n int a = 1 2;\n}", "2: expected terminator"},
        {"void g() {\n T (x) = 1 2;\n}", "2: expected terminator"},
        {"void g() {\n namespace fs = std::filesystem\n}", "2: expected: ;"},
        {"void g() {\n inline namespace N = M;\n}", "2: a namespace alias cannot be inline"},
        {"void g() {\n namespace [[d]] N = M;\n}", "2: a namespace alias cannot be inline"},
        {"void g() {\n namespace N { }\n}", "2: invalid namespace definition"},
        {"void g() {\n namespace A::inline B { }\n}", "2: invalid namespace definition"},
        {"void g() {\n inline namespace A::B { }\n}",
         "2: inline must follow :: in a nested namespace definition"},
        {"void g() {\n using T = T;\n}", "2: circular definition"},
        {"void g() {\n using T = int x;\n}", "2: a type alias cannot declare another name"},
        {"void g() {\n typedef int A::B;\n}", "2: invalid typedef name"},
        {"void g() {\n typedef int;\n}", "2: expected declarator name"},
        {"void g() {\n int A::x = 1;\n}", "2: invalid name: A::x"},
        {"void g() {\n int x<int>;\n}", "2: specialization parameters not allowed here"},
    });
}

// Positions with line comments off: the declarations carry the line where their statement starts.
TEST(LocalDeclarations, Stamps) {
    test::runStamps({
        {"void g() {\n  int a = 1;\n}", {0, 3, 0}, 2, true},
        {"void g() {\n  T (*p)(int,\n    float) = q;\n}", {0, 3, 0}, 2, true},
        {"void g() {\n  T (*p)(int,\n    float) = q;\n}", {0, 3, 0, 1}, 2, true},
        {"void g() {\n  T (*p)(int,\n    float) = q;\n  int a;\n}", {0, 3, 1}, 4, true},
        {"void g() {\n  int a, b;\n}", {0, 3, 0, 0}, 2, false},
    });
}

// Gpu, hybrid and kernel functions read their parameters with the gpu function body's reader.
TEST(LocalDeclarations, GpuParameterLists) {
    test::runTrees({
        {"gpu void k(int a);", "Block(FuncDecl(k(Var(a int)) void {|gpu}))"},
        {"kernel void k();", "Block(FuncDecl(k() void {|kernel}))"},
        {"hybrid float h(float x = 1, int);",
         "Block(FuncDecl(h(VarSet(x float 1) Var(int)) float {|hybrid}))"},
    });
}

// ---- read directly in each statement scope kind

struct Reading {
    std::string tree;
    std::string rest;
};

template <class Read> Reading run(const std::string& text, Read read) {
    test::Lexer lexer(text);
    lexer.p.lineComments = true;
    Reading out;
    try {
        out.tree = test::treeText(read(lexer.p));
    } catch (const CError& e) {
        out.tree = e.message();
    }
    out.rest = lexer.rest();
    return out;
}

// The first declarator read as a scope loop reads it, then the rest through variableGroup.
template <K::Mode M> Reading group(const std::string& text, uint64_t terminator, K::FlagSet flags = {}) {
    return run(text, [&](K& p) {
        cvar type = p.typeId<false>(true, true, false);
        cstr name;
        cvar attributes = cvar::none();
        cvar declared = p.declarator(cvar(type), name, false, true, nullptr, &attributes, nullptr);
        return p.variableGroup<M>(std::move(declared), std::move(name), p.declarationBase(type), cvar(),
                                  cvar(), flags, terminator, nullptr);
    });
}

template <K::Mode M> Reading local(const std::string& text, uint64_t terminator) {
    return run(text, [&](K& p) {
        cvar result, heads, clause;
        K::FlagSet flags;
        if (!p.localDeclarator<M>(result, heads, clause, flags, terminator)) return cvar(cvar::csym("false"));
        return result;
    });
}

template <K::Mode M> Reading parameters(const std::string& text) {
    return run(text, [](K& p) { return cvar(p.funcParams<M>()); });
}

template <K::Mode M> Reading typedefs(const std::string& text, uint64_t terminator) {
    return run(text, [&](K& p) { return p.typedefDef<M>(terminator); });
}

template <K::Mode M> Reading usings(const std::string& text, uint64_t terminator) {
    return run(text, [&](K& p) {
        cvar heads;
        K::FlagSet flags;
        return cvar(p.usingDef<M>(terminator, heads, flags));
    });
}

template <K::Mode M> Reading aliases(const std::string& text) {
    return run(text, [](K& p) {
        K::FlagSet flags;
        return cvar(p.namespaceDef<M>(flags));
    });
}

K::FlagSet symbols(std::initializer_list<const char*> words) {
    K::FlagSet set;
    for (const char* w : words)
        set.insert(cvar(cvar::csym(w)));
    return set;
}

struct Kind {
    const char* name;
    bool gpu;
    // A nested block's terminator with argument 0 consumes and requires nothing.
    bool nestedBlock;
    Reading (*group)(const std::string&, uint64_t, K::FlagSet);
    Reading (*local)(const std::string&, uint64_t);
    Reading (*parameters)(const std::string&);
    Reading (*typedefs)(const std::string&, uint64_t);
    Reading (*usings)(const std::string&, uint64_t);
    Reading (*aliases)(const std::string&);
};
template <K::Mode M> constexpr Kind kind(const char* name, bool gpu, bool nestedBlock) {
    return {name, gpu, nestedBlock, group<M>, local<M>, parameters<M>, typedefs<M>, usings<M>, aliases<M>};
}
const Kind kinds[] = {
    kind<K::HostFunction>("host function body", false, false),
    kind<K::GpuFunction>("gpu function body", true, false),
    kind<K::HostBlock>("host nested block", false, true),
    kind<K::GpuBlock>("gpu nested block", true, true),
    kind<K::HostSwitch>("host switch body", false, false),
    kind<K::GpuSwitch>("gpu switch body", true, false),
};

TEST(LocalDeclarations, EveryStatementScope) {
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.group("int a = 1, *b;", 0, {}).tree,
                  "DeclGroup([VarSet(a int 1) Var(b Type(int 0 \"*\"))])");
        EXPECT_EQ(k.group("int a : 3;", 0, {}).tree, "1: a bit-field must be a class member");
        EXPECT_EQ(k.group("int A::x;", 0, {}).tree, "1: invalid name: A::x");
        EXPECT_EQ(k.group("int n => 5;", 0, {}).tree, "VarSet(n int {|constexpr static} 5)");
        EXPECT_EQ(k.group("int n => 5;", 0, symbols({"static"})).tree, "1: invalid flag: static");
        // Context 7 in host code, context 10 in gpu code.
        EXPECT_EQ(k.group("int t;", 0, symbols({"static", "thread_local"})).tree,
                  k.gpu ? "1: invalid flag: thread_local" : "Var(t int {|static thread_local})");
        EXPECT_EQ(k.group("int t;", 0, symbols({"threadgroup"})).tree,
                  k.gpu ? "Var(t int {|threadgroup})" : "1: invalid flag: threadgroup");
        EXPECT_EQ(k.group("int f(int);", 0, {}).tree, "FuncDecl(f(Var(int)) int {|})");
        // The parameter lists of local functions: gpu types in gpu code, host defaults everywhere.
        EXPECT_EQ(k.parameters("int a, float b = 1)").tree, "[Var(a int) VarSet(b float 1)]");

        // Terminators: `;`, a newline, or with argument 0 an unconsumed `}`; nested blocks with 0
        // consume nothing.
        EXPECT_EQ(k.group("int a;x", 4, {}).rest, "x");
        EXPECT_EQ(k.group("int a\nx", 4, {}).rest, "x");
        EXPECT_EQ(k.group("int a }", 4, {}).tree, "1: expected terminator");
        EXPECT_EQ(k.group("int a }", 0, {}).rest, "}");
        EXPECT_EQ(k.group("int a; x", 0, {}).rest, k.nestedBlock ? "; x" : " x");
        EXPECT_EQ(k.typedefs(" int T }", 0).rest, "}");
        EXPECT_EQ(k.typedefs(" int T }", 4).tree, "1: expected terminator");
        EXPECT_EQ(k.usings(" a::b }", 0).rest, "}");
        EXPECT_EQ(k.usings(" V = vec<float> }", 4).tree, "1: expected terminator");

        // The local declarator: both readings, nothing consumed without a declarator sign.
        const Reading both = k.local("T (x); next", 0);
        EXPECT_EQ(both.tree, "DeclOrExpr(T Var(x T) Call(T(x)))");
        EXPECT_EQ(both.rest, k.nestedBlock ? "; next" : " next");
        EXPECT_EQ(k.local("f(x, y);", 0).tree, "false");
        EXPECT_EQ(k.local("f(x, y);", 0).rest, "f(x, y);");
        EXPECT_EQ(k.local("T (f)(int);", 0).tree,
                  "DeclOrExpr(T FuncDecl(f(Var(int)) T {|}) ExprCall(Call(T(f)) [int]))");

        // Names, types and aliases are read by the host parsers in gpu code too.
        EXPECT_EQ(k.typedefs(" int* P, Q;", 1).tree,
                  "DeclGroup([Typedef(P Type(int 0 \"*\")) Typedef(Q int)])");
        EXPECT_EQ(k.usings(" a::x, b::y;", 1).tree, "DeclGroup([Using(a::x) Using(b::y)])");
        EXPECT_EQ(k.aliases(" fs = std::filesystem;").tree, "NamespaceAlias(fs std::filesystem)");
        EXPECT_EQ(k.aliases(" N { }").tree, "1: invalid namespace definition");
    }
}

// A trial that fails leaves the parser and the prefix as they were; one that succeeds takes the
// prefix and leaves the shared null constant untouched.
TEST(LocalDeclarations, TrialState) {
    for (const char* text : {"f(x, y);", "a(b) + c;", "a(b) == c;", "T (x) y;", "(x);"}) {
        SCOPED_TRACE(text);
        test::Lexer lexer(text);
        cvar result, heads(cvar::csym("H")), clause;
        K::FlagSet flags = symbols({"static"});
        EXPECT_FALSE(lexer.p.localDeclarator<K::HostFunction>(result, heads, clause, flags, 0));
        EXPECT_EQ(lexer.pos(), 0u);
        EXPECT_EQ(lexer.line(), 1u);
        EXPECT_TRUE(lexer.tokens().empty());
        EXPECT_TRUE(result.isNull());
        EXPECT_EQ(flags.size(), 1u);
        EXPECT_TRUE(heads.isSym("H"));
    }
    test::Lexer lexer("T (*p)(int,\n  float) = q;\nnext");
    KXParserTestAccess::setLine(lexer.p, 5);
    cvar result;
    K::FlagSet flags = symbols({"static"});
    ASSERT_TRUE(lexer.p.localDeclarator<K::HostFunction>(result, const_cast<cvar&>(cnull),
                                                         const_cast<cvar&>(cnull), flags, 0));
    EXPECT_TRUE(cnull.isNull());
    EXPECT_TRUE(flags.empty());
    EXPECT_EQ(lexer.rest(), "\nnext");
    EXPECT_EQ(test::treeText(result),
              "DeclOrExpr(T VarSet(p Type(FunctionType(T [Var(int) Var(float)] {|}) 0 \"*\") {|static} q) "
              "ExprCall(Call(T(Star(p))) [int float]) = q)");
    // The outer line counter has passed the statement's newline; the probe's nodes carry outer lines.
    EXPECT_EQ(lexer.line(), 6u);
    EXPECT_EQ(result.deref().line_, 5u);
    EXPECT_EQ(result[1].deref().line_, 5u);
    // A parameter's position is in its first argument.
    EXPECT_EQ(result[1][1][0][1][0][0].deref().line_, 5u);
    // The probe's tokens start where the statement starts in the outer text.
    ASSERT_FALSE(lexer.tokens().empty());
    EXPECT_EQ(lexer.tokens()[0].start(), 0u);
}

// The using-declaration refuses a template head before it looks at the flags.
TEST(LocalDeclarations, UsingDeclarationPrefix) {
    const auto usingWith = [](cvar heads, K::FlagSet flags) {
        return run(" a::b;", [&](K& p) { return cvar(p.usingDef<K::GpuSwitch>(1, heads, flags)); }).tree;
    };
    EXPECT_EQ(usingWith(cvar(cvar::csym("H")), symbols({"static"})),
              "1: template parameters not allowed here");
    EXPECT_EQ(usingWith(cvar(), symbols({"static"})), "1: flags not allowed on a using declaration");
}

} // namespace
} // namespace vx
