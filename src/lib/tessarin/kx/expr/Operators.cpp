// The operator codes with their node heads, and the operator table: twenty levels in binding order,
// tightest first, each swept in one direction by the reduction.
#include "kx/KXParser_.h"

#include <initializer_list>

namespace vx {

namespace {

// Indexed by code; codes 0 and 1 are no operators.
// clang-format off
constexpr const char* operatorHeads[] = {
    /*  0 */ nullptr, nullptr, "Add", "Mul", "Sub", "Div",
    /*  6 */ "Neg", "Not", "Mod", "LT", "GT", "LE",
    /* 12 */ "GE", "EQ", "NE", "And", "Or", "Dot",
    /* 18 */ "Arrow", "Select", "Colon", "Set", "AddBy", "SubBy",
    /* 24 */ "MulBy", "DivBy", "ModBy", "ShiftLBy", "ShiftRBy", "BitAndBy",
    /* 30 */ "BitXOrBy", "BitOrBy", "ShiftL", "ShiftR", "BitOr", "BitAnd",
    /* 36 */ "BitXOr", "BitComplement", "New", "PostDec", "PostInc", "Dec",
    /* 42 */ "Inc", "Typename", "Cast", "Star", "Amp", "Scope",
    /* 48 */ "Expand", "Comma", "Yields", "Move", "Field", "Has",
    /* 54 */ "Field", "Template", "StaticCast", "DynamicCast", "ReinterpretCast", "ConstCast",
    /* 60 */ "Pow", "Property", "ArrowProperty", "Forge", "Execute", "Pos",
    /* 66 */ "Compare", "DotStar", "ArrowStar", "Sizeof", "CoAwait", "CoYield",
    /* 72 */ "Delete", "DeleteArray", "Delete", "DeleteArray",
};
// clang-format on
static_assert(std::size(operatorHeads) == 76, "codes run from 2 to 75");

constexpr uint8_t B = OperatorDescriptor::Binary;
constexpr uint8_t Pre = OperatorDescriptor::Prefix;
constexpr uint8_t Post = OperatorDescriptor::Postfix;

struct Entry {
    uint16_t code;
    uint8_t arity;
};

OperatorLevel level(bool rightToLeft, std::initializer_list<Entry> entries) {
    OperatorLevel l;
    l.rightToLeft = rightToLeft;
    l.descriptors.reserve(entries.size());
    for (const Entry& e : entries)
        l.descriptors.push_back(OperatorDescriptor{cvar::None, e.arity, e.code, 0});
    return l;
}

constexpr bool RightToLeft = true;
constexpr bool LeftToRight = false;

// The levels in binding order, tightest first; codes within a level in the order a sweep compares them.
CVector<OperatorLevel> buildOperators() {
    CVector<OperatorLevel> levels;
    levels.reserve(20);
    // clang-format off
    levels.push_back(level(RightToLeft, {{55, Pre}}));
    levels.push_back(level(LeftToRight, {{47, B}}));
    levels.push_back(level(RightToLeft, {{43, Pre}}));
    levels.push_back(level(LeftToRight, {{17, B}, {18, B}, {64, B}, {52, B}, {40, Post}, {39, Post}, {48, Post},
                                         {53, B}, {54, B}, {61, B}, {62, B}}));
    levels.push_back(level(RightToLeft, {{60, B}}));
    levels.push_back(level(RightToLeft, {{42, Pre}, {41, Pre}, {6, Pre},  {65, Pre}, {7, Pre},  {45, Pre},
                                         {46, Pre}, {38, Pre}, {63, Pre}, {51, Pre}, {44, B},   {69, Pre},
                                         {37, Pre}, {70, Pre}, {72, Pre}, {73, Pre}, {74, Pre}, {75, Pre}}));
    levels.push_back(level(LeftToRight, {{56, B}, {57, B}, {58, B}, {59, B}, {67, B}, {68, B}}));
    levels.push_back(level(LeftToRight, {{3, B}, {5, B}, {8, B}}));
    levels.push_back(level(LeftToRight, {{2, B}, {4, B}}));
    levels.push_back(level(LeftToRight, {{32, B}, {33, B}}));
    levels.push_back(level(LeftToRight, {{66, B}}));
    levels.push_back(level(LeftToRight, {{9, B}, {11, B}, {10, B}, {12, B}}));
    levels.push_back(level(LeftToRight, {{13, B}, {14, B}}));
    levels.push_back(level(LeftToRight, {{35, B}}));
    levels.push_back(level(LeftToRight, {{36, B}}));
    levels.push_back(level(LeftToRight, {{34, B}}));
    levels.push_back(level(LeftToRight, {{15, B}}));
    levels.push_back(level(LeftToRight, {{16, B}}));
    levels.push_back(level(RightToLeft, {{21, B}, {22, B}, {23, B}, {24, B}, {25, B}, {26, B}, {19, B}, {20, B},
                                         {29, B}, {31, B}, {30, B}, {27, B}, {28, B}, {50, B}, {71, Pre}}));
    levels.push_back(level(LeftToRight, {{49, B}}));
    // clang-format on
    return levels;
}

} // namespace

const char* detail::operatorHead(unsigned long code) noexcept {
    return code < std::size(operatorHeads) ? operatorHeads[code] : nullptr;
}

const CVector<OperatorLevel> KXParser_::operators = buildOperators();

} // namespace vx
