// The gpu instance of the expression parser through the public parse: the address-space words as
// type qualifiers in gpu function bodies and as names in host code, the sub-parses that stay host
// code, and the agreement of both instances on text without gpu words.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::test {
namespace {

TEST(GpuExpressions, AddressSpacesAreTypeFlags) {
    runTrees({
        {"gpu float f(float x) { thread float t = x; return t; }",
         "Block(Func(f(Var(x float)) float {|gpu} Block(VarSet(t Type(float 32 \"\") x) Ret(t))))"},
    });
    runGpuBodies({
        {" threadgroup float t; ", "Var(t Type(float 64 \"\"))"},
        {" constant int c = 1; ", "VarSet(c Type(int 128 \"\") 1)"},
        // With `const` and a pointer the flags add up and the modifiers stay.
        {" constant const float* p = q; ", "VarSet(p Type(float 129 \"*\") q)"},
        {" thread T* p = q; ", "VarSet(p Type(T 32 \"*\") q)"},
        // `unsigned` keeps its own bit beside the address space.
        {" thread unsigned n; ", "Var(n Type(int 34 \"\"))"},
        {" constant unsigned char c; ", "Var(c Type(char 130 \"\"))"},
        // Of two address spaces the later one holds.
        {" thread threadgroup float t; ", "Var(t Type(float 64 \"\"))"},
        // A cast's target type is read in gpu code too.
        {" y = (thread float)x; ", "y = Cast(x Type(float 32 \"\"))"},
    });
}

// `device` is consumed and leaves nothing in the tree.
TEST(GpuExpressions, DeviceIsDropped) {
    for (const char* plain : {" float* p = q; ", " float x = 1; ", " T& r = s; ", " y = (float*)x; "}) {
        const std::string text(plain);
        const std::string device = " device" + text;
        EXPECT_EQ(gpuBody(device), gpuBody(text)) << device;
        EXPECT_EQ(gpuBody(device).find("error"), std::string::npos) << gpuBody(device);
    }
}

// In host code the four words are names; in gpu code they are no operands.
TEST(GpuExpressions, HostCodeReadsNames) {
    runTrees({
        {"void g() { thread = 1; x = device + constant; }",
         "Block(Func(g() void {|} Block(thread = 1 x = device + constant)))"},
        {"void g() { threadgroup(x); }",
         "Block(Func(g() void {|} Block(DeclOrExpr(threadgroup Var(x threadgroup) Call(threadgroup(x))))))"},
    });
    // `thread` is no operand: the `+` after it is a sign.
    const std::string noOperand = gpuBody(" x = thread + 1; ");
    EXPECT_NE(noOperand.find("x = Pos(1)"), std::string::npos) << noOperand;
    EXPECT_EQ(noOperand.find("thread"), std::string::npos) << noOperand;
}

// The kind of the token that starts at `offset`, or -1.
int tokenKindAt(const char* source, uint32_t offset) {
    KXParser parser;
    parser.parse(cstr(source));
    for (const auto& t : parser.tokens())
        if (t.start() == offset) return t.kind();
    return -1;
}

// Gpu code re-marks the words as keywords; host code records the plain word.
TEST(GpuExpressions, AddressSpaceTokens) {
    EXPECT_EQ(tokenKindAt("gpu void g() { y = (thread float)x; }", 20), 8);
    EXPECT_EQ(tokenKindAt("gpu void g() { y = (device float*)x; }", 20), 8);
    EXPECT_EQ(tokenKindAt("void g() { y = (thread)x; }", 16), 0);
}

// The target type of `as` and the braced value of a slash call are host code in both instances:
// there the words are names again. Conversion and destructor names take host types too.
TEST(GpuExpressions, HostSubParses) {
    runGpuBodies({
        {" y = x as thread; ", "y = StaticCast(x thread)"},
        {" y = x as? constant; ", "y = DynamicCast(x constant)"},
        {" y = s/get{thread}; ", "y = Call(s(get Initializer([thread])))"},
        {" x.~thread(); ", "ExprCall(Dot(x DestructorName(thread)) [])"},
        {" auto f = operator thread; ", "VarSet(f auto ConversionName(thread))"},
    });
}

// Text without gpu words reads alike in both instances: the same body tree and the same tokens,
// the gpu function's own `gpu` token aside.
TEST(GpuExpressions, InstancesAgreeWithoutGpuWords) {
    const char* bodies[] = {
        " x = a + b * c; ",
        " f(x, y)[2]->z.w = !p && q || r; ",
        " y = a ? b : c; ",
        " int n = sizeof(T) + alignof(U); ",
        " auto v = std::vector<int>{1, 2}; ",
        " float* p = &a[i]; ",
        " const T& r = s; ",
        " y = static_cast<int>(x) as long; ",
        " s := \"text $x\"; ",
        " o`color = c; ",
        " v = {1, 2}; ",
        " m = {a: 1, b: 2}; ",
        " y = s/get{k: v}; ",
        " i++; --j; k <<= 2; ",
        " auto [a, b] = f(); ",
        " return (a, b); ",
    };
    for (const char* statements : bodies) {
        EXPECT_EQ(expectGpuBodyLikeHost(statements), 8) << statements;
    }
}

} // namespace
} // namespace vx::test
