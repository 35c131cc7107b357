// The aggregate functions count, min, max, sum and avg: their kinds, the storage types each accepts,
// their output types, and one accumulator per call and group (or window frame) that is fed argument
// values and gives the result.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

enum class AggregateKind : int32_t { None = 0, Count = 1, CountStar = 2, Min = 3, Max = 4, Sum = 5, Avg = 6 };

// The kind of an aggregate function name (exact, lower case); None for any other name.
AggregateKind aggregateKindOf(const cstr& name);
// The same, failing with "unknown aggregate: " for any other name.
AggregateKind aggregateKind(const cstr& name);
const char* aggregateName(AggregateKind kind);

// Storage type classes: "i1" (BOOLEAN) is not numeric; "str" is orderable; "var" is neither, and passes
// every check.
bool isNumericStorage(const cstr& type);
bool isOrderableStorage(const cstr& type);
// The binding check of an argument type; `label` names the argument in the message.
void checkAggregateType(AggregateKind kind, const cstr& argType, const cstr& label);
// "i8" for the counts, the argument's type for min and max, "f8" for avg; sum gives "var" for a "var"
// argument, else "f8" for a float argument and "i8" otherwise.
cstr aggregateOutputType(AggregateKind kind, const cstr& argType);
// Whether a FILTER condition's value lets the row count: true, or a nonzero number.
bool filterAccepts(const cvar& value);

// What an aggregate call node (ValueExpr::Aggregate) says beyond its operands.
struct AggregateCall {
    AggregateKind kind = AggregateKind::None;
    bool distinct = false;
    bool hasFilter = false;
};

// The running state of one aggregate call for one group.
struct AggregateState {
    bool seen = false;
    bool sawFloat = false;
    // An integer total left the 64-bit range; fatal only if the result stays an integer.
    bool intOverflow = false;
    cvar value;
    double floatTotal = 0;
    int64_t intTotal = 0;
    int64_t count = 0;
};

class Accumulator {
public:
    Accumulator() = default;
    // `floatResult`: the argument's storage type is "f4" or "f8", so sum works in floating point.
    Accumulator(AggregateKind kind, bool distinct, bool floatResult);

    // Feeds one argument value: nulls are skipped, and with DISTINCT so are values fed before
    // (numbers equal by value count once). count(*) counts every call, whatever the value.
    void add(const cvar& value);
    // count(*): one more row.
    void addRow() { add(cvar()); }
    // The result so far: the count for the counting kinds; null before any value for the others.
    // Fails with "integer out of range" when an integer sum left the 64-bit range.
    cvar result() const;
    // Back to the state before the first value.
    void reset();

    AggregateKind kind() const { return kind_; }
    bool distinct() const { return distinct_; }
    const AggregateState& state() const { return state_; }

private:
    struct ValueHash {
        size_t operator()(const cvar& value) const;
    };
    struct ValueEqual {
        bool operator()(const cvar& a, const cvar& b) const;
    };
    void accumulate(const cvar& value);

    AggregateKind kind_ = AggregateKind::None;
    bool distinct_ = false;
    bool floatResult_ = false;
    AggregateState state_;
    std::unordered_set<cvar, ValueHash, ValueEqual> seenValues_;
};

} // namespace vx::rk
