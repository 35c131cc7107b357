// The operators of expressions over evaluated SQL values: truth and null tests, arithmetic with
// overflow checks, the comparisons of values and rows of values, and the hash of values.
#include "sql/base/ValueOperators.h"

#include <functional>
#include <limits>
#include <string_view>

#include "sql/base/DateTimeValues.h"
#include "sql/base/Intervals.h"
#include "sql/base/Tokens.h"
#include "sql/base/ValueConversion.h"
#include "value/CompareKinds.h"

namespace vx::rk {

using detail::Row;
using detail::sqlError;
using Op = ValueExpr::Op;

// Computes operators over values that are already evaluated. inValues and compareRows work out the
// three-valued logic themselves and hand pairs of non-null values to compareValues, which turns
// most pairs into a three-way sign for compareIntegers. arithmetic gives null for a null operand
// and fails on integer overflow and on division by zero. The row hashes fold sqlValueHash over the
// columns, so a change to which values count as equal has to be matched there.
[[noreturn]] void integerOutOfRange() {
    sqlError("integer out of range");
}

bool compareValues(const cvar& a, const cvar& b, Op op) {
    // Two integers, the commonest pair, compare as the general order below does.
    if (a.tag() == cvar::Integer && b.tag() == cvar::Integer) return compareIntegers(a.i_, b.i_, op);
    // Two numbers or two texts: one three-way comparison, the order and equality the general rule uses.
    const cvar& x = a.deref();
    const cvar& y = b.deref();
    const auto isNumber = [](const cvar& v) { return v.tag() == cvar::Integer || v.tag() == cvar::Float; };
    // The three-way result is tested against 0 under the same operator: 2 < 3 gives a negative
    // sign, and negative < 0 holds.
    if (isNumber(x) && isNumber(y)) return compareIntegers(vx::detail::compareNumbers(x, y), 0, op);
    // A Boolean beside a number is its 1 or 0, as a boolean column holds it.
    const auto besideInteger = [](const cvar& number, int64_t i) {
        return number.tag() == cvar::Integer ? vx::detail::threeWay(number.i_, i)
                                             : -vx::detail::compareIntFloat(i, number.d_);
    };
    // besideInteger gives the sign of the number against the Boolean, so it is negated when the
    // Boolean stands on the left. For true < 2 it compares 2 with 1, gives 1, and -1 < 0 answers
    // true.
    if (x.tag() == cvar::Bool && isNumber(y)) return compareIntegers(-besideInteger(y, x.b_), 0, op);
    if (y.tag() == cvar::Bool && isNumber(x)) return compareIntegers(besideInteger(x, y.b_), 0, op);
    if (x.tag() == cvar::String && y.tag() == cvar::String)
        return compareIntegers(vx::detail::compareText(vx::detail::textOf(x), vx::detail::textOf(y)), 0, op);
    const bool ai = isInterval(a);
    const bool bi = isInterval(b);
    if (ai && bi) return compareIntegers(intervalLength(a), intervalLength(b), op);
    // An interval never equals a value of another kind, so = and <> have an answer, while an
    // ordering between them fails.
    if (ai || bi) {
        if (op == Op::Eq) return false;
        if (op == Op::Ne) return true;
        sqlError("cannot compare interval with non-interval value");
    }
    switch (op) {
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    case Op::Lt: return a < b;
    case Op::Le: return a < b || a == b;
    case Op::Gt: return b < a;
    default: return b < a || a == b;
    }
}

cvar arithmetic(const cvar& left, const cvar& right, ValueExpr::Kind kind) {
    if (countsAsNull(left) || countsAsNull(right)) return cvar();
    const bool li = isInterval(left);
    const bool ri = isInterval(right);
    if (li || ri) {
        // Adding or subtracting two intervals gives an interval. This has to come before the date
        // shifts below, which take exactly one interval operand.
        if (li && ri && (kind == ValueExpr::Add || kind == ValueExpr::Subtract)) {
            int64_t out;
            const bool overflow =
                kind == ValueExpr::Add
                    ? __builtin_add_overflow(intervalLength(left), intervalLength(right), &out)
                    : __builtin_sub_overflow(intervalLength(left), intervalLength(right), &out);
            if (overflow) integerOutOfRange();
            return makeInterval(out);
        }
        // Addition takes the interval on either side; subtraction below takes it on the right
        // only.
        if (kind == ValueExpr::Add)
            return li ? shiftDateTime(right, intervalLength(left))
                      : shiftDateTime(left, intervalLength(right));
        if (kind == ValueExpr::Subtract && ri && !li) {
            const int64_t seconds = intervalLength(right);
            // Negating the smallest 64-bit integer would overflow, which is undefined behaviour,
            // so that one length is passed on unnegated.
            return shiftDateTime(left, seconds == std::numeric_limits<int64_t>::min() ? seconds : -seconds);
        }
    }
    // Without a float operand the work stays in 64-bit integers, which keeps results past 2^53
    // exact. Division is left out and runs in floating point, so 7 / 2 gives 3.5.
    if (!left.isFloat() && !right.isFloat() && kind != ValueExpr::Divide) {
        const int64_t a = toInteger(left);
        const int64_t b = toInteger(right);
        int64_t out;
        bool overflow;
        if (kind == ValueExpr::Add)
            overflow = __builtin_add_overflow(a, b, &out);
        else if (kind == ValueExpr::Subtract)
            overflow = __builtin_sub_overflow(a, b, &out);
        else
            overflow = __builtin_mul_overflow(a, b, &out);
        if (overflow) integerOutOfRange();
        return cvar(out);
    }
    const double a = toDouble(left);
    const double b = toDouble(right);
    switch (kind) {
    case ValueExpr::Add: return cvar(a + b);
    case ValueExpr::Subtract: return cvar(a - b);
    case ValueExpr::Multiply: return cvar(a * b);
    default:
        // The test also catches negative zero. Without it the division would give an infinity or
        // NaN instead of an error.
        if (b == 0.0) sqlError("division by zero");
        return cvar(a / b);
    }
}

cvar inValues(const cvar& value, const std::vector<cvar>& candidates, Op op) {
    const bool in = op != Op::NotIn;
    // As in PostgreSQL, no candidates decide even for a NULL value.
    if (candidates.empty()) return cvar(!in);
    if (countsAsNull(value)) return cvar();
    // A null candidate leaves the answer open until a match is found: 1 IN (NULL, 1) is true, 3 IN
    // (NULL, 1) is null and 3 NOT IN (NULL, 1) is null as well.
    bool undecided = false;
    for (const cvar& candidate : candidates) {
        if (countsAsNull(candidate)) {
            undecided = true;
        } else if (compareValues(value, candidate, Op::Eq)) {
            return cvar(in);
        }
    }
    if (undecided) return cvar();
    return cvar(!in);
}

cvar compareRows(const Row& left, const Row& right, Op op) {
    // The loops below index both rows by the left one's size, so unequal sizes have to fail first.
    if (left.size() != right.size()) sqlError("row-value expression column count does not match row");
    const auto equal = [](const cvar& a, const cvar& b) { return compareValues(a, b, Op::Eq); };
    switch (op) {
    case Op::Eq:
    case Op::Ne: {
        // A null does not end the loop, because a later unequal pair still decides: (NULL, 1) =
        // (5, 2) is false, but (NULL, 1) = (5, 1) is null.
        bool sawNull = false;
        for (size_t i = 0; i < left.size(); ++i) {
            if (countsAsNull(left[i]) || countsAsNull(right[i]))
                sawNull = true;
            else if (!equal(left[i], right[i]))
                return cvar(op == Op::Ne);
        }
        if (sawNull) return cvar();
        return cvar(op == Op::Eq);
    }
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge:
        for (size_t i = 0; i < left.size(); ++i) {
            // Here the first pair that is not equal decides, so a null matters only if it is
            // reached: (1, NULL) < (2, 5) is true, while (1, NULL) < (1, 5) is null.
            if (countsAsNull(left[i]) || countsAsNull(right[i])) return cvar();
            if (equal(left[i], right[i])) continue;
            // The pair is known to differ, so the strict operator serves for <= and >= too.
            return cvar(compareValues(left[i], right[i], op == Op::Lt || op == Op::Le ? Op::Lt : Op::Gt));
        }
        // All pairs were equal, which satisfies <= and >= but not < and >.
        return cvar(op == Op::Le || op == Op::Ge);
    case Op::IsDistinctFrom:
    case Op::IsNotDistinctFrom: {
        bool distinct = false;
        for (size_t i = 0; i < left.size() && !distinct; ++i) {
            const bool ln = countsAsNull(left[i]), rn = countsAsNull(right[i]);
            // Nulls count as ordinary equal values here, so the answer is never null: two nulls
            // are not distinct, and a null beside a value is.
            distinct = ln != rn || (!ln && !equal(left[i], right[i]));
        }
        return cvar(op == Op::IsDistinctFrom ? distinct : !distinct);
    }
    default: sqlError("invalid row-value comparison operator");
    }
}

uint64_t sqlValueHash(const cvar& value) {
    const cvar& v = value.deref();
    switch (v.tag()) {
    // Hashing through double makes 1, 1.0 and true land on one hash. Large integers may collide,
    // as 2^53 and 2^53 + 1 do, so a lookup still needs an equality test.
    case cvar::Integer: return std::hash<double>()(double(v.i_));
    case cvar::Float: return std::hash<double>()(v.d_);
    case cvar::Bool: return std::hash<double>()(v.b_ ? 1.0 : 0.0);
    case cvar::String: {
        const cstr& s = static_cast<const cstr&>(v);
        return std::hash<std::string_view>()(std::string_view(s.data(), s.size()));
    }
    // Values of other kinds share one hash per tag, nulls included, and are told apart by equality
    // alone.
    default: return v.tag();
    }
}

uint64_t rowKeyHash(const Row& row, size_t from) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    // Multiplying after each step makes column order count, so (1, 2) and (2, 1) normally hash
    // apart. If `from` is at or past the row's end, the starting value is returned.
    for (size_t i = from; i < row.size(); ++i)
        h = (h ^ sqlValueHash(row[i])) * 0x100000001B3ull;
    return h;
}

// Gives the same hash as rowKeyHash from column 0; the two loops have to stay in step for that to
// hold.
uint64_t rowHash(const Row& row) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const cvar& v : row)
        h = (h ^ sqlValueHash(v)) * 0x100000001B3ull;
    return h;
}

} // namespace vx::rk
