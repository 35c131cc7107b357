// The operator codes with their node heads, and the operator table: twenty levels in binding order,
// tightest first, each swept in one direction by the reduction.
#include "kx/KXParser_.h"

#include <initializer_list>

namespace vx {

namespace {

using C = OperatorCode;

// The mapping from code to head cannot be inverted: Alternate shares "Field" with Field, and the
// two global deletes share "Delete" and "DeleteArray" with the plain ones.
struct OperatorHead {
    OperatorCode::Code code;
    const char* head;
};

// Indexed by code from OperatorCode::Add; each row names its code, so that the static_assert below
// ties every name of the enum to its head.
// clang-format off
constexpr OperatorHead operatorHeads[] = {
    {C::Add, "Add"},
    {C::Mul, "Mul"},
    {C::Sub, "Sub"},
    {C::Div, "Div"},
    {C::Neg, "Neg"},
    {C::Not, "Not"},
    {C::Mod, "Mod"},
    {C::LT, "LT"},
    {C::GT, "GT"},
    {C::LE, "LE"},
    {C::GE, "GE"},
    {C::EQ, "EQ"},
    {C::NE, "NE"},
    {C::And, "And"},
    {C::Or, "Or"},
    {C::Dot, "Dot"},
    {C::Arrow, "Arrow"},
    {C::Select, "Select"},
    {C::Colon, "Colon"},
    {C::Set, "Set"},
    {C::AddBy, "AddBy"},
    {C::SubBy, "SubBy"},
    {C::MulBy, "MulBy"},
    {C::DivBy, "DivBy"},
    {C::ModBy, "ModBy"},
    {C::ShiftLBy, "ShiftLBy"},
    {C::ShiftRBy, "ShiftRBy"},
    {C::BitAndBy, "BitAndBy"},
    {C::BitXOrBy, "BitXOrBy"},
    {C::BitOrBy, "BitOrBy"},
    {C::ShiftL, "ShiftL"},
    {C::ShiftR, "ShiftR"},
    {C::BitOr, "BitOr"},
    {C::BitAnd, "BitAnd"},
    {C::BitXOr, "BitXOr"},
    {C::BitComplement, "BitComplement"},
    {C::New, "New"},
    {C::PostDec, "PostDec"},
    {C::PostInc, "PostInc"},
    {C::Dec, "Dec"},
    {C::Inc, "Inc"},
    {C::Typename, "Typename"},
    {C::Cast, "Cast"},
    {C::Star, "Star"},
    {C::Amp, "Amp"},
    {C::Scope, "Scope"},
    {C::Expand, "Expand"},
    {C::Comma, "Comma"},
    {C::Yields, "Yields"},
    {C::Move, "Move"},
    {C::Field, "Field"},
    {C::Has, "Has"},
    {C::Alternate, "Field"},
    {C::Template, "Template"},
    {C::StaticCast, "StaticCast"},
    {C::DynamicCast, "DynamicCast"},
    {C::ReinterpretCast, "ReinterpretCast"},
    {C::ConstCast, "ConstCast"},
    {C::Pow, "Pow"},
    {C::Property, "Property"},
    {C::ArrowProperty, "ArrowProperty"},
    {C::Forge, "Forge"},
    {C::Execute, "Execute"},
    {C::Pos, "Pos"},
    {C::Compare, "Compare"},
    {C::DotStar, "DotStar"},
    {C::ArrowStar, "ArrowStar"},
    {C::Sizeof, "Sizeof"},
    {C::CoAwait, "CoAwait"},
    {C::CoYield, "CoYield"},
    {C::Delete, "Delete"},
    {C::DeleteArray, "DeleteArray"},
    {C::GlobalDelete, "Delete"},
    {C::GlobalDeleteArray, "DeleteArray"},
};
// clang-format on

constexpr bool indexedByCode() {
    // Row i must hold the code Add + i, so Div in row 3 has to equal Add + 3; operatorHead relies
    // on this when it indexes by subtraction.
    for (size_t i = 0; i < std::size(operatorHeads); ++i)
        if (operatorHeads[i].code != C::Add + i) return false;
    return true;
}
// End is exclusive. The size check catches a missing or surplus row, while two swapped rows pass
// it and are caught only by the next assertion.
static_assert(std::size(operatorHeads) == C::End - C::Add, "one head for every code");
static_assert(indexedByCode(), "the rows run in code order");

constexpr uint8_t B = OperatorDescriptor::Binary;
constexpr uint8_t Pre = OperatorDescriptor::Prefix;
constexpr uint8_t Post = OperatorDescriptor::Postfix;

// The part of a descriptor that differs between operators; level() fills in the rest with the same
// values for each.
struct Entry {
    OperatorCode::Code code;
    uint8_t arity;
};

OperatorLevel level(bool rightToLeft, std::initializer_list<Entry> entries) {
    OperatorLevel l;
    l.rightToLeft = rightToLeft;
    l.descriptors.reserve(entries.size());
    // Keeps the order of the braces, which is the order of comparison within the level.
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
    levels.push_back(level(RightToLeft, {{C::Template, Pre}}));
    // Looser than Template and tighter than Typename: in `typename A::template B` the `template`
    // takes B first, then the scope joins A to it, and `typename` applies to the whole name.
    levels.push_back(level(LeftToRight, {{C::Scope, B}}));
    levels.push_back(level(RightToLeft, {{C::Typename, Pre}}));
    // Postfix and binary operators share this level so that a chain reduces strictly from the
    // left: `a.b++` forms the member access first and then increments it.
    levels.push_back(level(LeftToRight, {{C::Dot, B}, {C::Arrow, B}, {C::Execute, B}, {C::Field, B}, {C::PostInc, Post}, {C::PostDec, Post}, {C::Expand, Post},
                                         {C::Has, B}, {C::Alternate, B}, {C::Property, B}, {C::ArrowProperty, B}}));
    // Tighter than the prefix signs, so negating 2 to the power 2 gives -4. Right to left makes 2
    // Pow 3 Pow 2 equal 2 to the 9th, 512, not 64.
    levels.push_back(level(RightToLeft, {{C::Pow, B}}));
    // Prefix operators stack, and the one nearest the operand has to reduce first: in `!-a` the
    // Neg comes before the Not. Cast is binary here because castDecision_ pushes the type as an
    // item ahead of the Cast operator, which makes the type its left operand.
    levels.push_back(level(RightToLeft, {{C::Inc, Pre}, {C::Dec, Pre}, {C::Neg, Pre},  {C::Pos, Pre}, {C::Not, Pre},  {C::Star, Pre},
                                         {C::Amp, Pre}, {C::New, Pre}, {C::Forge, Pre}, {C::Move, Pre}, {C::Cast, B},   {C::Sizeof, Pre},
                                         {C::BitComplement, Pre}, {C::CoAwait, Pre}, {C::Delete, Pre}, {C::DeleteArray, Pre}, {C::GlobalDelete, Pre}, {C::GlobalDeleteArray, Pre}}));
    levels.push_back(level(LeftToRight, {{C::StaticCast, B}, {C::DynamicCast, B}, {C::ReinterpretCast, B}, {C::ConstCast, B}, {C::DotStar, B}, {C::ArrowStar, B}}));
    // The direction matters for the result: 8 / 4 / 2 is 1 from the left but would be 4 from the
    // right.
    levels.push_back(level(LeftToRight, {{C::Mul, B}, {C::Div, B}, {C::Mod, B}}));
    levels.push_back(level(LeftToRight, {{C::Add, B}, {C::Sub, B}}));
    levels.push_back(level(LeftToRight, {{C::ShiftL, B}, {C::ShiftR, B}}));
    levels.push_back(level(LeftToRight, {{C::Compare, B}}));
    levels.push_back(level(LeftToRight, {{C::LT, B}, {C::LE, B}, {C::GT, B}, {C::GE, B}}));
    // Tighter than the bitwise operators, as in C++: `a & b == c` groups as `a & (b == c)`.
    levels.push_back(level(LeftToRight, {{C::EQ, B}, {C::NE, B}}));
    levels.push_back(level(LeftToRight, {{C::BitAnd, B}}));
    levels.push_back(level(LeftToRight, {{C::BitXOr, B}}));
    levels.push_back(level(LeftToRight, {{C::BitOr, B}}));
    levels.push_back(level(LeftToRight, {{C::And, B}}));
    levels.push_back(level(LeftToRight, {{C::Or, B}}));
    // Select and Colon must stay together in a right-to-left level: the sweep then meets a Colon
    // before the Select on its left, and a conditional nested in the last branch is complete
    // before the outer one takes it.
    levels.push_back(level(RightToLeft, {{C::Set, B}, {C::AddBy, B}, {C::SubBy, B}, {C::MulBy, B}, {C::DivBy, B}, {C::ModBy, B}, {C::Select, B}, {C::Colon, B},
                                         {C::BitAndBy, B}, {C::BitOrBy, B}, {C::BitXOrBy, B}, {C::ShiftLBy, B}, {C::ShiftRBy, B}, {C::Yields, B}, {C::CoYield, Pre}}));
    // The left-to-right direction gives the same nesting that closeCall_ builds by hand for a
    // single-operand call: a, b, c becomes Comma(Comma(a, b), c).
    levels.push_back(level(LeftToRight, {{C::Comma, B}}));
    // clang-format on
    return levels;
}

} // namespace

const char* detail::operatorHead(unsigned long code) noexcept {
    // The lower bound is tested before the subtraction, which would wrap around for a smaller
    // code. A code outside the table yields nullptr, so callers have to test for it; the strings
    // are literals and are not to be freed.
    return code >= C::Add && code < C::End ? operatorHeads[code - C::Add].head : nullptr;
}

// Built at run time during static initialization, so a static initializer in another source file
// must not depend on this table: the order between files is not fixed.
const CVector<OperatorLevel> KXParser_::operators = buildOperators();

} // namespace vx
