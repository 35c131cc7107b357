// The host record bodies, read by their scope loop directly (struct and class bodies run the same
// loop): members, labels, friends, constructors and destructors, attributed members, indented bodies
// and every refusal; constructors and destructors defined outside their class through the public
// parse; member initializer lists and constructor names read directly.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"

namespace vx::test {
namespace {

using K = KXParser_;

// The Block of a record body read by the measuring entry of scope kind M with the label `name`,
// then " | " and what is left of the text; or the error.
template <K::Mode M> std::string recordBody(const std::string& body, const char* name = "S") {
    Lexer lexer(body);
    lexer.p.lineComments = true;
    try {
        cvar block(lexer.p.scope<M>(0, cstr(name)));
        if (!hashesValid(block)) return "stale node hash: " + treeText(block);
        const std::string rest = lexer.rest();
        return treeText(block) + (rest.empty() ? "" : " | " + rest);
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

struct RecordRow {
    const char* body;
    const char* tree;
};
// Every row through the struct body and the class body: one loop, one member path.
void runRecordBodies(const std::vector<RecordRow>& rows) {
    for (const RecordRow& row : rows) {
        EXPECT_EQ(recordBody<K::HostStruct>(row.body), row.tree) << "struct body: " << row.body;
        EXPECT_EQ(recordBody<K::HostClass>(row.body), row.tree) << "class body: " << row.body;
    }
}

TEST(RecordBodyScope, DataMembersAndFunctions) {
    runRecordBodies({
        {"{}", "Block()"},
        {"{ int x; }", "Block(Var(x int))"},
        // The prefix goes to the one declaration that follows it.
        {"{ static int a; int b; }", "Block(Var(a int {|static}) Var(b int))"},
        {"{ int x : 3; int : 4; }", "Block(BitFieldVar(x int {|} null 3) BitFieldVar( int {|} null 4))"},
        {"{ int f(); void g() const {} }",
         "Block(MethodDecl(f() int {|}) Method(g() void {|const} Block()))"},
        {"{ operator bool() const; }", "Block(ConvertDecl(bool {|const}))"},
        {"{ template<class T> void f(T); }",
         "Block(MethodDecl(f(Var(T)) void {|} [TemplateType(T)] null []))"},
        {"{ using T = int; typedef int U; }", "Block(Using(T int {|}) Typedef(U int))"},
        {"{ ; ; }", "Block()"},
        {"{ % x\n % void\n }", "Block(Ret(x) Ret())"},
        {"{ goto done; }", "Block(Goto(\"done\"))"},
        {"{ using enum E }", "Block(UsingEnum(E))"},
        // A GNU attribute group belongs to the member after it.
        {"{ __attribute__((aligned(8))) int x; }",
         "Block(Var(x int {|Attributes([GnuAttribute(\"aligned(8)\")])}))"},
        {"{ int static constexpr n = 1; }", "Block(VarSet(n int {|constexpr static} 1))"},
        {"{ __inline void g(); }", "Block(MethodDecl(g() void {|inline}))"},
        // `__extension__` leaves the member after it as it is.
        {"{ __extension__ union { int a; }; __extension__ long long b; }",
         "Block(Union(Block(Var(a int))) Var(b long long))"},
        {"{ int x;\nend struct\nint y;", "Block(Var(x int)) | \nint y;"},
        // Aliases written `Name => Type`, with the shape of namespace scope.
        {"{ V => int; template<class T> W => T; }",
         "Block(Using(V int {|}) Using(W T [TemplateType(T)] {|}))"},
        // Nested records and enums.
        {"{ struct T {}; }", "Block(Struct(T [] Block()))"},
        {"{ struct T { int a; } t; enum E { A }; }", "Block(RecordGroup(Struct(T [] Block(Var(a int))) "
                                                     "[Var(t RecordType())]) Enum(null E {|} [[A none]]))"},
    });
}

TEST(RecordBodyScope, LabelsAndFriends) {
    runRecordBodies({
        {"{ public: int a; private: int b; }", "Block(Public() Var(a int) Private() Var(b int))"},
        {"{ protected : executors: handlers: outer_methods: }",
         "Block(Protected() Executors() Handlers() OuterMethods())"},
        {"{ friend class F; friend F; friend void g(); }",
         "Block(FriendClass(F null) Friend(F) MethodDecl(g() void {|friend}))"},
        {"{ template<class T> friend struct F; }", "Block(FriendStruct(F [TemplateType(T)]))"},
        // `friend` before a specifier stays pending with it.
        {"{ friend inline void h() {} }", "Block(Method(h() void {|friend inline} Block()))"},
        {"{ friend void A::f(); }", "Block(MethodDefDecl(A f() void {|friend}))"},
        // A global name at the start of the parameter list is a parameter's type, not more of the name.
        {"{ friend ::B& f(::C& c); }",
         "Block(MethodDecl(f(Var(c Type(::C 0 \"&\"))) Type(::B 0 \"&\") {|friend}))"},
        {"{ friend void f<>(::C c); }", "Block(MethodDecl(f(Var(c ::C)) void {|friend} null null []))"},
        {"{ friend void A<int>::f(::C c); }",
         "Block(MethodDefDecl(Templated(A [int]) f(Var(c ::C)) void {|friend}))"},
        // A conversion to a type named from the global scope.
        {"{ operator ::a::B() const; operator ::a::B*(); }",
         "Block(ConvertDecl(::a::B {|const}) ConvertDecl(Type(::a::B 0 \"*\") {|}))"},
        // Constructors and destructors of another class, befriended.
        {"{ friend A::A(); friend A::~A(); }",
         "Block(CtorDefDecl(A A() {|friend}) DtorDefDecl(A A() {|friend}))"},
    });
}

TEST(RecordBodyScope, ConstructorsAndDestructors) {
    runRecordBodies({
        {"{ S() : a(1), b{2}, c = 4 {} }",
         "Block(Ctor(S() {|} [[a [1]] [b Initializer(2)] [c [4]]] Block()))"},
        {"{ S(); ~S(); }", "Block(CtorDecl(S() {|}) DtorDecl(S() {|}))"},
        {"{ S() {} }", "Block(Ctor(S() {|} [] Block()))"},
        {"{ explicit S(int); }", "Block(CtorDecl(S(Var(int)) {|explicit}))"},
        {"{ explicit(true) S(int); }", "Block(CtorDecl(S(Var(int)) {|explicit(true)}))"},
        {"{ virtual ~S() {} }", "Block(Dtor(S() {|virtual} Block()))"},
        {"{ ~ S() = 0; }", "Block(DtorDecl(S() {|abstract}))"},
        {"{ S() = default\n int x; }", "Block(CtorDecl(S() {|default}) Var(x int))"},
        {"{ S() noexcept : a(1)\n {} }", "Block(Ctor(S() {|noexcept} [[a [1]]] Block()))"},
        {"{ S() f(); }", "Block(Ctor(S() {|} [] Block(Call(f()))))"},
        {"{ template<class T> S(T); }", "Block(CtorDecl(S(Var(T)) {|} [TemplateType(T)] null))"},
        {"{ S() noexcept(true) requires C<T>; }",
         "Block(CtorDecl(S() {|RequiresClause(Templated(C [T])) noexcept(true)}))"},
        {"{ ~S() noexcept override final; ~S() final override; }",
         "Block(DtorDecl(S() {|final noexcept override}) DtorDecl(S() {|final override}))"},
        {"{ [[a]] S() {} }", "Block(Ctor(S() {|Attributes([Attribute(a none)])} [] Block()))"},
        {"{ S() throw() {} ~S() throw(); const char* what() const throw(); }",
         "Block(Ctor(S() {|noexcept} [] Block()) DtorDecl(S() {|noexcept}) "
         "MethodDecl(what() Type(char 1 \"*\") {|const noexcept}))"},
        // Another name after `~` is no destructor of this record.
        {"{ ~T(); }", "error: 1: invalid destructor name: T"},
        {"{ S() = 0; }", "error: 1: invalid modifier"},
        {"{ static S(); }", "error: 1: invalid flag: static"},
    });
}

TEST(RecordBodyScope, IndentedBodies) {
    runRecordBodies({
        // A dedented line ends the body and stays for the enclosing scope.
        {"\n    int x\n    int y\nint z;", "Block(Var(x int) Var(y int)) | int z;"},
        {"\n    public:\n    int x\n  // note\n    end struct\nint z;",
         "Block(Public() Var(x int) LineComment(\" note\")) | end struct\nint z;"},
        // An initializer without `=`.
        {"\n    int x 5\n", "Block(VarInit(x int 5))"},
        // The dedent test runs at the start of a line only, and not while a prefix is pending.
        {"\n    public: int a;\n    int b\n", "Block(Public() Var(a int) Var(b int))"},
        {"\n    alignas(8)\nint x;\n", "Block(Var(x int {|alignas(8)}))"},
        {"\n    friend\n  static void f();\n", "Block(MethodDecl(f() void {|friend static}))"},
        {"\n    static int x 5\n", "Block(VarInit(x int {|static} 5))"},
        // A pending template head is the initializer's own and does not stay pending.
        {"\n    template<class T> T x 5\n    int y\n",
         "Block(VarInit(x T {|} [TemplateType(T)] 5) Var(y int))"},
        {"\n    S()\n        f();\nint z;", "Block(Ctor(S() {|} [] Block(Call(f())))) | int z;"},
        {"\n    S() : a(1)\n        b(2)\n    int y\n",
         "Block(Ctor(S() {|} [[a [1]]] Block(Call(b(2)))) Var(y int))"},
        {"\n    S() : a(1)\n    b(2)\n    {}\n", "Block(Ctor(S() {|} [[a [1]] [b [2]]] Block()))"},
        // Braced, the same text is no declaration.
        {"\n    int x y\n", "Block(VarInit(x int y))"},
        {"{ int x y; }", "error: 1: invalid definition"},
    });
}

TEST(RecordBodyScope, AttributedMembers) {
    runRecordBodies({
        {"{ [[a]] int x; }", "Block(Var(x int {|Attributes([Attribute(a none)])}))"},
        {"{ [[a]] static int x; }", "Block(Var(x int {|Attributes([Attribute(a none)]) static}))"},
        {"{ static [[a]] int x; }", "Block(Var(x int {|Attributes([Attribute(a none)]) static}))"},
        {"{ [[a]] ; }", "Block(Attributed(Pass() [Attribute(a none)]))"},
        {"{ [[a]] public: }", "Block(Attributed(Public() [Attribute(a none)]))"},
        // Comments before the item stay in the body ahead of it; the attributes go to the item.
        {"{ [[a]] /* c */ int x; }", "Block(Comment(\" c \") Var(x int {|Attributes([Attribute(a none)])}))"},
        {"{ [[a]] }", "error: 1: expected an attributed declaration or statement"},
        {"{ [[a]] static }", "error: 1: flags not allowed here"},
        {"{ [[a]] template<class T> void f(); }", "error: 1: attributes must follow a template head"},
    });
}

// Each attribute sequence on its own line is one more active scope.
TEST(RecordBodyScope, AttributeNestingIsBounded) {
    std::string body = "{\n";
    for (int i = 0; i < 300; ++i)
        body += "[[a]]\n";
    EXPECT_EQ(recordBody<K::HostStruct>(body + "int x; }"), "error: 257: scope nesting limit exceeded");
}

TEST(RecordBodyScope, Refusals) {
    runRecordBodies({
        {"{ if (x) {} }", "error: 1: construct not allowed outside of function"},
        {"{ return 1; }", "error: 1: construct not allowed outside of function"},
        {"{ print x; }", "error: 1: construct not allowed outside of function"},
        {"{ static for }", "error: 1: flags not allowed here"},
        {"{ case 1: }", "error: 1: construct not allowed in this scope"},
        {"{ asm(\"nop\"); }", "error: 1: assembly declarations cannot be class members"},
        {"{ export int x; }", "error: 1: export requires namespace scope"},
        {"{ import m; }", "error: 1: module declarations and imports require namespace scope"},
        {"{ extern \"C\" int f(); }", "error: 1: language linkage requires namespace scope"},
        {"{ template class X<int>; }", "error: 1: explicit instantiation requires namespace scope"},
        {"{ concept C = true; }", "error: 1: concept definition not allowed here"},
        {"{ template<class T> namespace n {} }", "error: 1: a namespace cannot be a template"},
        {"{ swift x; }", "error: 1: Swift generation is not supported by Dravel"},
        {"{ phase x; }", "error: 1: phase declarations are not supported by Dravel"},
        {"{ static friend class F; }", "error: 1: invalid friend type specifier"},
        {"{ auto [a, b] = p; }", "error: 1: a structured binding cannot be a class member"},
        {"{ int A::f(); }", "error: 1: invalid name: A::f"},
        {"{ static public: }", "error: 1: flags not allowed here"},
        {"{ template<class T> public: }", "error: 1: template definition not allowed here"},
        {"{ public int x; }", "error: 1: expected: :"},
        {"{ template<class T> }", "error: 1: template definition not allowed here"},
        {"{ int x;", "error: 1: expected closing brace"},
        {"{ {1} }", "error: 1: invalid character: {"},
        {"{ : }", "error: 1: invalid character: :"},
        {"{ __attribute__((x", "error: 1: unexpected EOF"},
        {"{ @ }", "error: 1: invalid character: @"},
        {"int x; }", "error: 1: expected: {"},
    });
}

// Constructors and destructors defined outside their class, through the public parse.
TEST(RecordBodyScope, OutOfClassSpecialMembers) {
    runTrees({
        {"S::S() : a(1) {}", "Block(CtorDef(S S() {|} [[a [1]]] Block()))"},
        {"S::S();", "Block(CtorDefDecl(S S() {|}))"},
        {"S::~S() {}", "Block(DtorDef(S S() {|} Block()))"},
        {"S::~S() = default;", "Block(DtorDefDecl(S S() {|default}))"},
        {"N::S::S(int x) : x(x) {}", "Block(CtorDef(N::S S(Var(x int)) {|} [[x [x]]] Block()))"},
        {"S::S() noexcept {}", "Block(CtorDef(S S() {|noexcept} [] Block()))"},
        // An indented body's indentation becomes the outer indentation of what follows.
        {"S::S()\n    f();\nint y;", "Block(CtorDef(S S() {|} [] Block(Call(f()))) Var(y int))"},
        // A constructor whose next line is not indented is a declaration.
        {"S::S()\nint y;", "Block(CtorDefDecl(S S() {|}) Var(y int))"},
        {"S::S()\n{ f(); }", "Block(CtorDef(S S() {|} [] Block(Call(f()))))"},
        {"template<class T> S<T>::S() {}",
         "Block(CtorDef(Templated(S [T]) S() {|} [TemplateType(T)] null [] Block()))"},
        {"template<class T> S<T>::~S() {}",
         "Block(DtorDef(Templated(S [T]) S() {|} [TemplateType(T)] Block()))"},
        // Of a class nested in a class template: the nested class is the qualifier, as for its methods.
        {"template<class T> S<T>::N::N(S<T>& s) : s(s) {}",
         "Block(CtorDef(Scope(Templated(S [T]) N) N(Var(s Type(Templated(S [T]) 0 \"&\"))) {|} "
         "[TemplateType(T)] "
         "null [[s [s]]] Block()))"},
        {"template<class T> S<T>::N::~N() {}",
         "Block(DtorDef(Scope(Templated(S [T]) N) N() {|} [TemplateType(T)] Block()))"},
        {"template<class T> void S<T>::N::f() {}",
         "Block(MethodDef(Scope(Templated(S [T]) N) f() void {|} [TemplateType(T)] null [] Block()))"},
    });
}

// The lines stamped into the items of a braced struct body, with line comments off; 0 unstamped.
std::string itemLines(const std::string& body) {
    Lexer lexer(body);
    lexer.p.fileId = 7;
    std::string out;
    try {
        const cvar::cfunc block = lexer.p.scope<K::HostStruct>(0, "S");
        for (const cvar& item : block.args) {
            const cvar& v = item.deref();
            out += (out.empty() ? "" : " ") + std::to_string(v.line_) +
                   (v.fileId_ == 7 || v.line_ == 0 ? "" : "?");
        }
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
    return out;
}

TEST(RecordBodyScope, LineStamps) {
    // Members, friends and constructors carry the line where they start; labels and Goto none; Ret the
    // line after its expression; a typedef its own.
    EXPECT_EQ(itemLines("{\n int x;\n friend\n F;\n S()\n {}\n public:\n goto a;\n typedef int T;\n % x\n}"),
              "2 3 5 0 0 9 10");
    EXPECT_EQ(itemLines("{\n [[a]]\n int x;\n static_assert(true);\n}"), "2 4");
    EXPECT_EQ(itemLines("{\n __attribute__((aligned(8)))\n int x;\n}"), "3");
}

// The body kind of a record definition by its specifiers, and the label from its name.
TEST(RecordBodyScope, ScopeEntries) {
    test::runTrees({
        {"struct N::S { S(); };", "Block(Struct(N::S [] Block(CtorDecl(S() {|}))))"},
        {"packed class S\n\n  { S(); };", "Block(Class(S [Packed()] Block(CtorDecl(S() {|}))))"},
        {"struct S\n  S()\n  int x\nint y;",
         "Block(Struct(S [] Block(CtorDecl(S() {|}) Var(x int))) Var(y int))"},
        {"struct S\n  S()\n\n    int x\n", "Block(Struct(S [] Block(CtorDecl(S() {|}) Var(x int))))"},
        // `gpu` selects the gpu body, `hybrid` without it the hybrid body.
        {"gpu hybrid class S { void f(); };", "Block(Class(S [GPU()] Block(MethodDecl(f() void {|gpu}))))"},
        {"hybrid struct S { void f(); };", "Block(Struct(S [Hybrid()] Block(MethodDecl(f() void {|}))))"},
    });
    test::runErrors({
        {"struct S :\n\n  int x\n", "3: expected: {"},
        {"struct S : B\n\tint x\n", "2: expected: {"},
        {"struct S : B", "1: expected: {"},
    });
}

// The argument is the indentation of the constructor's line.
std::string initializers(const std::string& list, uint64_t indent = 0) {
    Lexer lexer(list);
    lexer.p.lineComments = true;
    try {
        const cvar entries(lexer.p.ctorInit(indent));
        const std::string rest = lexer.rest();
        return treeText(entries) + (rest.empty() ? "" : " | " + rest);
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

TEST(RecordBodyScope, MemberInitializerLists) {
    EXPECT_EQ(initializers(" a(1), b{2, 3}, c = 4"), "[[a [1]] [b Initializer(2 3)] [c [4]]]");
    EXPECT_EQ(initializers(" a(), b{}, d{1, 2,}"), "[[a []] [b Initializer()] [d Initializer(1 2)]]");
    EXPECT_EQ(initializers(" Base<T>(x) {}"), "[[Templated(Base [T]) [x]]] | {}");
    EXPECT_EQ(initializers(" a(1) b(2)"), "[[a [1]]] | b(2)");
    // Line ends continue the list at the constructor's indentation only.
    EXPECT_EQ(initializers(" a(1)\n  b(2)\n  c(3)\n    f();", 2), "[[a [1]] [b [2]] [c [3]]] | \n    f();");
    EXPECT_EQ(initializers(" a(1)\n    b(2)", 2), "[[a [1]]] | \n    b(2)");
    EXPECT_EQ(initializers(" a(1),\n      b(2)", 2), "[[a [1]] [b [2]]]");
    EXPECT_EQ(initializers(" a(1)\n  {}", 2), "[[a [1]]] | \n  {}");
    EXPECT_EQ(initializers(" a"), "error: 1: expected: {");
}

TEST(RecordBodyScope, ConstructorNames) {
    const auto sym = [](const char* s) { return cvar(cvar::csym(s)); };
    const auto scope = [](cvar a, cvar b) { return cvar(cvar::cfunc("Scope", std::move(a), std::move(b))); };
    const cvar templated(cvar::cfunc("Templated", sym("A"), cvar(cvar::vector_t())));
    EXPECT_EQ(K::specialClassName(scope(sym("A"), sym("A"))), "A");
    EXPECT_EQ(K::specialClassName(scope(sym("A"), sym("~A"))), "A");
    EXPECT_EQ(K::specialClassName(scope(scope(sym("N"), sym("A")), sym("A"))), "A");
    EXPECT_EQ(K::specialClassName(scope(templated, sym("A"))), "A");
    EXPECT_EQ(K::specialClassName(scope(sym("N::A"), sym("A"))), "A");
    EXPECT_EQ(K::specialClassName(scope(sym("A"), sym("B"))), "");
    EXPECT_EQ(K::specialClassName(sym("A")), "");
    EXPECT_EQ(K::specialClassName(scope(cvar(int64_t(1)), sym("A"))), "");
}

} // namespace
} // namespace vx::test
