// The operators of expressions over evaluated SQL values: truth and null tests, arithmetic and the
// comparisons of values and rows of values.
#pragma once

#include <cstdint>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/ValueExpr.h"
#include "vx/cvar.h"

namespace vx::rk {

// Fails with the error of an integer result outside the 64-bit range.
[[noreturn]] void integerOutOfRange();
inline bool countsAsTrue(const cvar& given) {
    const cvar& v = given.deref();
    switch (v.tag()) {
    case cvar::Bool: return v.b_;
    case cvar::Integer: return v.i_ != 0;
    case cvar::Float: return v.d_ != 0.0;
    default: return false;
    }
}
// SQL null: a null value, or references that end at one.
inline bool countsAsNull(const cvar& value) {
    return value.deref().tag() == cvar::Null;
}
cvar arithmetic(const cvar& left, const cvar& right, ValueExpr::Kind kind);
// The comparison of two non-null values under one operator code (Eq to Ge): numbers by value, a Boolean
// beside a number as its 1 or 0, texts bytewise, other kinds by kind.
bool compareValues(const cvar& a, const cvar& b, ValueExpr::Op op);
// The same for two integers.
inline bool compareIntegers(int64_t x, int64_t y, ValueExpr::Op op) {
    using Op = ValueExpr::Op;
    switch (op) {
    case Op::Eq: return x == y;
    case Op::Ne: return x != y;
    case Op::Lt: return x < y;
    case Op::Le: return x <= y;
    case Op::Gt: return x > y;
    default: return x >= y;
    }
}
// The three-valued comparison of two rows of values: null when nulls leave it undecided.
cvar compareRows(const detail::Row& left, const detail::Row& right, ValueExpr::Op op);
cvar inValues(const cvar& value, const std::vector<cvar>& candidates, ValueExpr::Op op);
// Equal SQL values hash alike: numbers by their double value, text by its bytes (DISTINCT, set
// operations and hash joins).
uint64_t sqlValueHash(const cvar& value);
// The hash of a row's values from column `from` on, each by sqlValueHash.
uint64_t rowKeyHash(const detail::Row& row, size_t from);
// The hash of a whole row, equal for rows that sameRow takes as one.
uint64_t rowHash(const detail::Row& row);

} // namespace vx::rk
