// Operator descriptors and levels: the items through which the expression parsers hand operators to
// the reduction, and the entries of the operator table.
#pragma once

#include <cstdint>

#include <vx/cvar.h>

namespace vx {

// An operator as an item of an expression: a none value whose file-id bytes hold the operator code
// (OperatorCode::Add to GlobalDeleteArray) and whose line bytes hold the line of the operator token. Same
// layout as the value header.
struct OperatorDescriptor {
    static constexpr uint8_t Binary = 0;
    static constexpr uint8_t Prefix = 2;
    static constexpr uint8_t Postfix = 4;

    uint8_t tag = cvar::None;
    uint8_t arity = Binary;
    uint16_t code = 0;
    uint32_t line = 0;

    cvar value() const noexcept { return cOperatorMarker{code, line, arity}.value(); }
    operator cvar() const noexcept { return value(); }

    // The descriptor value that an item stands for: the item itself or the target of its one
    // reference; null when the item is an operand (a none value with code 0 is one).
    static const cvar* of(const cvar& item) noexcept {
        const cvar* v = item.t_ == cvar::Reference ? item.ref_ : &item;
        return v->t_ == cvar::None && v->fileId_ != 0 ? v : nullptr;
    }
    static cvar* of(cvar& item) noexcept { return const_cast<cvar*>(of(static_cast<const cvar&>(item))); }
    // The code of an item; 0 for an operand.
    static uint16_t codeOf(const cvar& item) noexcept {
        const cvar* v = of(item);
        return v ? v->fileId_ : 0;
    }
};
static_assert(sizeof(OperatorDescriptor) == sizeof(uint64_t), "a descriptor is one value header");

// The operator codes, each named after the head of the node it builds (Alternate, GlobalDelete and
// GlobalDeleteArray extend the Field, Delete and DeleteArray nodes). Descriptors store them as plain
// numbers, so the names convert to and from uint16_t; Operators.cpp checks each against its head.
struct OperatorCode {
    enum Code : uint16_t {
        Operand = 0, // an item that is no operator
        Add = 2,
        Mul,
        Sub,
        Div,
        Neg,
        Not,
        Mod,
        LT,
        GT,
        LE,
        GE,
        EQ,
        NE,
        And,
        Or,
        Dot,
        Arrow,
        Select,
        Colon,
        Set,
        AddBy,
        SubBy,
        MulBy,
        DivBy,
        ModBy,
        ShiftLBy,
        ShiftRBy,
        BitAndBy,
        BitXOrBy,
        BitOrBy,
        ShiftL,
        ShiftR,
        BitOr,
        BitAnd,
        BitXOr,
        BitComplement,
        New,
        PostDec,
        PostInc,
        Dec,
        Inc,
        Typename,
        Cast,
        Star,
        Amp,
        Scope,
        Expand,
        Comma,
        Yields,
        Move,
        Field,
        Has,
        Alternate,
        Template,
        StaticCast,
        DynamicCast,
        ReinterpretCast,
        ConstCast,
        Pow,
        Property,
        ArrowProperty,
        Forge,
        Execute,
        Pos,
        Compare,
        DotStar,
        ArrowStar,
        Sizeof,
        CoAwait,
        CoYield,
        Delete,
        DeleteArray,
        GlobalDelete,
        GlobalDeleteArray,
        End, // one past the last code
    };
};

// One level of the operator table: its codes with their arity and the direction of its sweep.
struct OperatorLevel {
    bool rightToLeft = false;
    CVector<OperatorDescriptor> descriptors;
};

namespace detail {
// The head of the node that an operator code stands for; null for a number that is no code.
const char* operatorHead(unsigned long code) noexcept;

inline cvar toValueArg(OperatorDescriptor d) noexcept {
    return d.value();
}
template <> struct IsValueArg<OperatorDescriptor> : std::true_type {};
} // namespace detail

} // namespace vx
