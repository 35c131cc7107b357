// The aggregate functions: kinds by name, argument type checks, output types and accumulation.
#include "sql/functions/Aggregates.h"

#include "sql/base/Tokens.h"
#include "sql/base/ValueConversion.h"
#include "sql/base/ValueOperators.h"
#include "sql/base/ValueOrder.h"

namespace vx::rk {

using detail::sqlError;

namespace {

// Maps aggregate names to kinds, checks and derives their storage types, and accumulates values.
// Names and types are settled by the free functions, and an Accumulator then does the work for one
// call. Its add filters out nulls and repeated DISTINCT values, accumulate folds what is left into
// the state, and result reads the state without changing it, so it can be asked between additions.
// reset prepares the same accumulator for another run.
struct AggregateEntry {
    const char* name;
    AggregateKind kind;
};

// count(*) is a form of count; its name is count.
constexpr AggregateEntry kAggregates[] = {
    {"count", AggregateKind::Count}, {"min", AggregateKind::Min}, {"max", AggregateKind::Max},
    {"sum", AggregateKind::Sum},     {"avg", AggregateKind::Avg},
};

bool isOneOf(const cstr& type, std::initializer_list<const char*> codes) {
    for (const char* code : codes)
        if (type == code) return true;
    return false;
}

} // namespace

AggregateKind aggregateKindOf(const cstr& name) {
    // The table has no entry for CountStar, so a name alone never yields it; the caller has to
    // choose that kind itself.
    for (const AggregateEntry& entry : kAggregates)
        if (name == entry.name) return entry.kind;
    return AggregateKind::None;
}

AggregateKind aggregateKind(const cstr& name) {
    const AggregateKind kind = aggregateKindOf(name);
    if (kind == AggregateKind::None) sqlError("unknown aggregate: " + name);
    return kind;
}

const char* aggregateName(AggregateKind kind) {
    // CountStar is missing from the table and would otherwise get the empty name.
    if (kind == AggregateKind::CountStar) return "count";
    for (const AggregateEntry& entry : kAggregates)
        if (entry.kind == kind) return entry.name;
    return "";
}

bool isNumericStorage(const cstr& type) {
    return isOneOf(type, {"u1", "u2", "u4", "u8", "i2", "i4", "i8", "f4", "f8"});
}

bool isOrderableStorage(const cstr& type) {
    return isNumericStorage(type) || type == "str";
}

void checkAggregateType(AggregateKind kind, const cstr& argType, const cstr& label) {
    // This has to come first: "var" is in neither type class, so the checks below would reject it.
    if (argType == "var") return;
    if ((kind == AggregateKind::Sum || kind == AggregateKind::Avg) && !isNumericStorage(argType))
        sqlError("SUM/AVG require a numeric column: " + label);
    if ((kind == AggregateKind::Min || kind == AggregateKind::Max) && !isOrderableStorage(argType))
        sqlError("MIN/MAX require an orderable column: " + label);
}

cstr aggregateOutputType(AggregateKind kind, const cstr& argType) {
    switch (kind) {
    case AggregateKind::Count:
    case AggregateKind::CountStar: return "i8";
    case AggregateKind::Min:
    case AggregateKind::Max: return argType;
    case AggregateKind::Sum:
        if (argType == "var") return "var";
        return argType == "f4" || argType == "f8" ? "f8" : "i8";
    case AggregateKind::Avg: return "f8";
    default: return "var";
    }
}

bool filterAccepts(const cvar& given) {
    const cvar& value = given.deref();
    switch (value.tag()) {
    case cvar::Bool: return value.b_;
    case cvar::Integer: return value.i_ != 0;
    case cvar::Float: return value.d_ != 0;
    // Null lands here too, so a condition that is null leaves the row out, as do texts.
    default: return false;
    }
}

size_t Accumulator::ValueHash::operator()(const cvar& value) const {
    return size_t(sqlValueHash(value));
}

bool Accumulator::ValueEqual::operator()(const cvar& a, const cvar& b) const {
    // The set needs equality and hash to agree: 1 and 1.0 compare as 0 here and hash alike, so
    // DISTINCT takes them as one value.
    return compareForOrder(a, b) == 0;
}

Accumulator::Accumulator(AggregateKind kind, bool distinct, bool floatResult)
    : kind_(kind), distinct_(distinct), floatResult_(floatResult) {
    // The default constructor skips this check. An accumulator made that way fails in accumulate
    // at its first non-null value.
    if (kind == AggregateKind::None) sqlError("invalid scalar aggregate");
}

void Accumulator::add(const cvar& given) {
    // Comes before the null test because addRow feeds a null, which still has to count as a row.
    if (kind_ == AggregateKind::CountStar) {
        state_.seen = true;
        ++state_.count;
        return;
    }
    const cvar& value = given.deref();
    if (value.tag() == cvar::Null || value.tag() == cvar::None) return;
    // insert reports false for a value already in the set, which ends the call. Nulls were turned
    // away above and never enter the set.
    if (distinct_ && !seenValues_.insert(value).second) return;
    if (kind_ == AggregateKind::Count) {
        state_.seen = true;
        ++state_.count;
        return;
    }
    accumulate(value);
}

void Accumulator::accumulate(const cvar& value) {
    AggregateState& s = state_;
    switch (kind_) {
    case AggregateKind::Min:
        // `seen` is tested first because the stored value is still null before the first one. The
        // strict comparison keeps the earliest of equal values, so 1 followed by 1.0 leaves 1.
        if (!s.seen || compareForOrder(value, s.value) < 0) s.value = value;
        break;
    case AggregateKind::Max:
        if (!s.seen || compareForOrder(value, s.value) > 0) s.value = value;
        break;
    case AggregateKind::Sum: {
        const double x = toDouble(value);
        if (floatResult_ || value.tag() == cvar::Float) {
            s.sawFloat = true;
        } else if (!s.intOverflow) {
            int64_t total = 0;
            // Overflow is noted rather than raised, since a later float can still turn the sum
            // into a floating-point one. From then on the integer total stays as it is.
            if (__builtin_add_overflow(s.intTotal, toInteger(value), &total))
                s.intOverflow = true;
            else
                s.intTotal = total;
        }
        // The floating total takes integers too, so that it is complete if a float turns up late:
        // 1, 2, 0.5 leaves an integer total of 3 and a floating total of 3.5, and the result is
        // 3.5.
        s.floatTotal += x;
        break;
    }
    case AggregateKind::Avg: s.floatTotal += toDouble(value); break;
    default: sqlError("invalid scalar aggregate");
    }
    s.seen = true;
    ++s.count;
}

cvar Accumulator::result() const {
    const AggregateState& s = state_;
    switch (kind_) {
    case AggregateKind::Count:
    case AggregateKind::CountStar: return cvar(s.count);
    default: break;
    }
    // With no value fed the result is null, which also keeps avg from dividing by a count of 0.
    if (!s.seen) return cvar();
    switch (kind_) {
    case AggregateKind::Avg: return cvar(s.floatTotal / double(s.count));
    case AggregateKind::Sum:
        // Tested before the overflow flag, so an overflowed integer total does no harm once the
        // sum is a float.
        if (floatResult_ || s.sawFloat) return cvar(s.floatTotal);
        if (s.intOverflow) sqlError("integer out of range");
        return cvar(s.intTotal);
    default: return s.value;
    }
}

// Kind, DISTINCT and the float setting stay. The set has to be emptied with the state, or values
// from the last run would be skipped as repeats.
void Accumulator::reset() {
    state_ = AggregateState();
    seenValues_.clear();
}

} // namespace vx::rk
