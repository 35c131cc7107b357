// Types inside expressions, through the dialect's expression parse: fundamental type words, pointer
// and reference modifiers, cv qualifiers, casts, sizeof and alignof of types, template arguments,
// elaborated types, conversion and destructor names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vx/KXParser.h>

#include "support/KVONCanonical.h"

namespace vx {
namespace {

// An expression and its tree in the canonical text (symbols bare, strings quoted, sets sorted), or
// the message of the positioned error it raises.
struct ExprCase {
    std::string source;
    std::string tree;
    std::string error = "";
};

void parses(const std::vector<ExprCase>& cases) {
    for (const ExprCase& c : cases) {
        SCOPED_TRACE(c.source);
        KXParser parser;
        try {
            const cvar tree = parser.parseExpr(cstr(c.source));
            EXPECT_EQ(c.error, "") << "no error";
            EXPECT_EQ(test::canonical(tree), c.tree);
            EXPECT_TRUE(test::hashesValid(tree));
        } catch (const CParseError& e) {
            EXPECT_EQ(std::string(e.message()), "1: " + c.error);
        }
    }
}

TEST(TypeExpressions, FundamentalWords) {
    parses({
        {"sizeof(int)", "Sizeof(int)"},
        {"sizeof(unsigned)", "Sizeof(Type(int 2 \"\"))"},
        {"sizeof(unsigned long long int)", "Sizeof(Type(long long 2 \"\"))"},
        {"sizeof(int long long)", "Sizeof(long long)"},
        {"sizeof(long int unsigned)", "Sizeof(Type(long 2 \"\"))"},
        {"sizeof(signed char)", "Sizeof(signed char)"},
        {"sizeof(unsigned char)", "Sizeof(Type(char 2 \"\"))"},
        {"sizeof(signed)", "Sizeof(int)"},
        {"sizeof(short unsigned int)", "Sizeof(Type(short 2 \"\"))"},
        {"sizeof(long double)", "Sizeof(long double)"},
        {"sizeof(const int)", "Sizeof(Type(int 1 \"\"))"},
        {"sizeof(char16_t)", "Sizeof(char16_t)"},
        // GNU's `__int128` takes a sign; C99's `_Complex` goes with a floating type.
        {"sizeof(__int128)", "Sizeof(__int128)"},
        {"sizeof(unsigned __int128)", "Sizeof(Type(__int128 2 \"\"))"},
        {"sizeof(_Complex double)", "Sizeof(_Complex double)"},
        {"sizeof(float _Complex)", "Sizeof(_Complex float)"},
        {"sizeof(_Complex long double)", "Sizeof(_Complex long double)"},
        {"sizeof(long __int128)", "", "invalid fundamental type specifiers"},
        {"sizeof(_Complex int)", "", "invalid fundamental type specifiers"},
        {"sizeof(_Complex _Complex float)", "", "conflicting type specifiers"},
        {"sizeof(signed unsigned)", "", "conflicting sign specifiers"},
        {"sizeof(unsigned unsigned)", "", "conflicting sign specifiers"},
        {"sizeof(short short)", "", "duplicate short specifier"},
        {"sizeof(int char)", "", "conflicting type specifiers"},
        {"sizeof(long long long)", "", "invalid fundamental type specifiers"},
        {"sizeof(long char)", "", "invalid fundamental type specifiers"},
        {"sizeof(short double)", "", "invalid fundamental type specifiers"},
        {"sizeof(long long double)", "", "invalid fundamental type specifiers"},
        {"sizeof(unsigned double)", "", "invalid fundamental type specifiers"},
        {"sizeof(unsigned float)", "", "invalid fundamental type specifiers"},
        {"sizeof(short long)", "", "invalid fundamental type specifiers"},
        {"sizeof(unsigned bool)", "", "invalid fundamental type specifiers"},
    });
}

TEST(TypeExpressions, CastsAndModifiers) {
    parses({
        {"static_cast<int>(x)", "StaticCast(x int)"},
        {"reinterpret_cast<char*>(p)", "ReinterpretCast(p Type(char 0 \"*\"))"},
        {"const_cast<const T&>(x)", "ConstCast(x Type(T 1 \"&\"))"},
        {"dynamic_cast<volatile B*>(p)", "DynamicCast(p Type(Qualified(B {|volatile|}) 0 \"*\"))"},
        {"static_cast<int, char>(x)", "", "invalid cast"},
        {"(unsigned)x", "Cast(x Type(int 2 \"\"))"},
        {"(int*)p", "Cast(p Type(int 0 \"*\"))"},
        {"(const char*)s", "Cast(s Type(char 1 \"*\"))"},
        {"(int**)p", "Cast(p Type(int 0 \"**\"))"},
        // A global-scope name after the group is the cast's operand.
        {"(void)::recv(a, b)", "Cast(Call(::recv(a b)) void)"},
        {"(int)::x + 1", "Add(Cast(::x int) 1)"},
        // A group holding only a type casts a parenthesised operand and a cast; a group holding a
        // name before `(` stays a call.
        {"(int)(x) + 1", "Add(Cast(Paren(x) int) 1)"},
        {"(unsigned long)(v[0])", "Cast(Paren(Idx(v 0)) Type(long 2 \"\"))"},
        {"(void)(a == b)", "Cast(Paren(EQ(a b)) void)"},
        {"(char)(unsigned char)~(unsigned)b",
         "Cast(Cast(BitComplement(Cast(b Type(int 2 \"\"))) Type(char 2 \"\")) char)"},
        {"(const char*)(void*)p", "Cast(Cast(p Type(void 0 \"*\")) Type(char 1 \"*\"))"},
        {"(T)(x)", "ExprCall(Paren(T) [x])"},
        {"(T)(U)b", "", "unexpected text after expression"},
        // A fourth modifier folds the first three into an inner node.
        {"(T****)p", "Cast(p Type(Type(T 0 \"***\") 0 \"*\"))"},
        {"(int&&)r", "Cast(r Type(int 0 \"&&\"))"},
        // const after the modifiers is the pointer's own.
        {"p as int* const", "StaticCast(p Type(int 16 \"*\"))"},
        {"p as T* const volatile*", "StaticCast(p Type(Qualified(Type(T 16 \"*\") {|volatile|}) 0 \"*\"))"},
        {"(int const*)p", "Cast(p Type(int 1 \"*\"))"},
        {"a as int", "StaticCast(a int)"},
        {"a as unsigned short", "StaticCast(a Type(short 2 \"\"))"},
        {"a as T#", "StaticCast(a Type(T 1 \"&\"))"},
        {"a as! long", "ReinterpretCast(a long)"},
        {"alignof(T)", "Alignof(T)"},
        {"alignof(double)", "Alignof(double)"},
        {"sizeof(T*)", "Sizeof(Type(T 0 \"*\"))"},
        // A modifier that only a closing byte can follow is the type's, also apart from the type.
        {"sizeof(T *)", "Sizeof(Type(T 0 \"*\"))"},
        {"static_cast<const A *>(p)", "StaticCast(p Type(A 1 \"*\"))"},
        {"static_cast<B &&>(r)", "StaticCast(r Type(B 0 \"&&\"))"},
        {"std::function<R(const A *, B &)>",
         "Templated(std::function [Call(R(Type(A 1 \"*\") Type(B 0 \"&\")))])"},
        {"F<A * , B &  >", "Templated(F [Type(A 0 \"*\") Type(B 0 \"&\")])"},
        // So is one that a GNU restrict qualifier follows: the qualifier is no operand.
        {"sizeof(char * __restrict)", "Sizeof(Qualified(Type(char 0 \"*\") {|__restrict|}))"},
        {"static_cast<int & __restrict__>(r)", "StaticCast(r Qualified(Type(int 0 \"&\") {|__restrict|}))"},
        {"f(T * __restrict, __restrict_t x)",
         "Call(f(Qualified(Type(T 0 \"*\") {|__restrict|}) __restrict_t x))"},
        {"static_cast<const A * /* p */>(q)", "StaticCast(q Type(A 1 \"*\"))"},
        {"f(a * /* b */ c)", "Call(f(Mul(a c)))"},
        // Before an operand the operators keep their readings; `&&` against a name starts an element.
        {"f(a * b)", "Call(f(Mul(a b)))"},
        {"f(a *b)", "Call(f(a Star(b)))"},
        {"f(a &&b)", "Call(f(a Move(b)))"},
        {"f(a && b)", "Call(f(And(a b)))"},
        // After a call or a parenthesized value `&&` is a conjunction, also against the operand.
        {"(a)&&(b)", "And(Paren(a) Paren(b))"},
        {"f()&&g()", "And(Call(f()) Call(g()))"},
        // A decltype type against `*` or `&` is modified by it.
        {"sizeof(decltype(x)*)", "Sizeof(Type(DeclType(x) 0 \"*\"))"},
        {"sizeof(__decltype(x)*)", "Sizeof(Type(DeclType(x) 0 \"*\"))"},
        {"static_cast<decltype(x)&&>(y)", "StaticCast(y Type(DeclType(x) 0 \"&&\"))"},
        {"decltype(x) * y", "Mul(DeclType(x) y)"},
    });
}

TEST(TypeExpressions, TemplateArgumentsElaboratedAndSpecialNames) {
    parses({
        {"f<int>(x)", "TemplatedCall(f(x) [int])"},
        {"std::vector<unsigned char>", "Templated(std::vector [Type(char 2 \"\")])"},
        // An empty bound is an array type of unknown size; a bound keeps the index form.
        {"std::unique_ptr<unsigned char[]>",
         "Templated(std::unique_ptr [ArrayType(Type(char 2 \"\") none)])"},
        {"X<T[], int[4]>", "Templated(X [ArrayType(T none) Idx(int 4)])"},
        {"std::map<int, const char*>", "Templated(std::map [int Type(char 1 \"*\")])"},
        // Digit separators inside template arguments do not end the look-ahead.
        {"std::array<int, 1'000>", "Templated(std::array [int 1000])"},
        // No template name ends in a call or a parenthesized value: `<` after one compares.
        {"X<bool, T(-1) < T(0)>", "Templated(X [bool LT(Call(T(-1)) Call(T(0)))])"},
        {"X<(a) < b>", "Templated(X [LT(Paren(a) b)])"},
        {"f(1)<g(0)", "LT(Call(f(1)) Call(g(0)))"},
        {"x.f<int>(1) < y", "LT(TemplatedCall(x f(1) [int]) y)"},
        // A comparison inside a call is one argument, also around a type.
        {"f(sizeof(int)==n)", "Call(f(EQ(Sizeof(int) n)))"},
        {"sizeof(struct S)", "Sizeof(ElaboratedType(struct S))"},
        // The class key sits directly around the name, below the modifiers read with it.
        {"sizeof(const struct S*)", "Sizeof(Type(Type(ElaboratedType(struct S) 0 \"*\") 1 \"\"))"},
        {"static_cast<enum E>(x)", "StaticCast(x ElaboratedType(enum E))"},
        {"operator int", "ConversionName(int)"},
        {"A::operator const char*", "Scope(A ConversionName(Type(char 1 \"*\")))"},
        // The conversion type may be named from the global scope.
        {"x.operator ::a::B()", "ExprCall(Dot(x ConversionName(::a::B)) [])"},
        {"A::operator ::B", "Scope(A ConversionName(::B))"},
        {"p->~T()", "ExprCall(Arrow(p DestructorName(T)) [])"},
        {"x.~vector<int>()", "ExprCall(Dot(x DestructorName(Templated(vector [int]))) [])"},
    });
}

} // namespace
} // namespace vx
