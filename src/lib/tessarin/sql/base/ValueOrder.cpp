// The order of SQL values and rows under ORDER BY.
#include "sql/base/ValueOrder.h"

#include <string_view>

#include "sql/base/Intervals.h"
#include "sql/base/Tokens.h"
#include "sql/base/ValueOperators.h"

namespace vx::rk {

using detail::Row;
using detail::sqlError;

// Orders values and rows for sorting and decides which values count as the same. compareOrderItem
// settles nulls and direction and leaves two non-null values to compareForOrder, which
// sameKeyValue and sameRow also use for equality. sortsBefore is the yes-or-no form for one item,
// and compareSetRows applies it to the first column in which two rows differ.
int compareOrderItem(const cvar& a, const cvar& b, bool descending, bool nullsFirst, bool nullsGiven) {
    const bool an = countsAsNull(a), bn = countsAsNull(b);
    if (an || bn) {
        if (an && bn) return 0;
        const bool nullComesFirst = nullsGiven ? nullsFirst : descending;
        // Returns before the sign is flipped for descending order, so null placement is not
        // reversed a second time. Ascending with no NULLS rule, a null a gives 1 and sorts last.
        return an == nullComesFirst ? -1 : 1;
    }
    const int c = compareForOrder(a, b);
    return descending ? -c : c;
}

int compareForOrder(const cvar& a, const cvar& b) {
    const cvar& x = a.deref();
    const cvar& y = b.deref();
    const auto numeric = [](const cvar& v) {
        return v.tag() == cvar::Integer || v.tag() == cvar::Float || v.tag() == cvar::Bool;
    };
    if (numeric(x) && numeric(y)) {
        // Two integers are compared exactly; as doubles, 2^53 and 2^53 + 1 would tie.
        if (x.tag() == cvar::Integer && y.tag() == cvar::Integer)
            return x.i_ < y.i_ ? -1 : x.i_ > y.i_ ? 1 : 0;
        const auto asDouble = [](const cvar& v) {
            return v.tag() == cvar::Integer ? double(v.i_)
                   : v.tag() == cvar::Float ? v.d_
                                            : (v.b_ ? 1.0 : 0.0);
        };
        const double p = asDouble(x), q = asDouble(y);
        // NaN sorts after every number and equals itself.
        const bool pn = p != p, qn = q != q;
        if (pn || qn) return pn == qn ? 0 : pn ? 1 : -1;
        return p < q ? -1 : p > q ? 1 : 0;
    }
    if (x.tag() == cvar::String && y.tag() == cvar::String) {
        const cstr& s = static_cast<const cstr&>(x);
        const cstr& t = static_cast<const cstr&>(y);
        const int c = std::string_view(s.data(), s.size()).compare(std::string_view(t.data(), t.size()));
        // Bytes compare as unsigned and a prefix sorts before the longer text. The result is cut
        // to -1, 0 or 1, so callers can negate it.
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (isInterval(x) && isInterval(y)) {
        const int64_t p = intervalLength(x), q = intervalLength(y);
        return p < q ? -1 : p > q ? 1 : 0;
    }
    // Kinds with no common scale are ordered by tag number, which keeps the outcome the same
    // whichever way round the two are given.
    if (x.tag() != y.tag()) return x.tag() < y.tag() ? -1 : 1;
    return x < y ? -1 : y < x ? 1 : 0;
}

bool sortsBefore(const cvar& a, const cvar& b, bool descending, bool nullsFirst, bool nullsGiven) {
    const bool aNull = countsAsNull(a);
    const bool bNull = countsAsNull(b);
    if (aNull && bNull) return false;
    if (aNull || bNull) {
        const bool nullComesFirst = nullsGiven ? nullsFirst : descending;
        // Exactly one side is null here. If it is a, a comes first when nulls do; if it is b, a
        // comes first when nulls do not.
        return aNull ? nullComesFirst : !nullComesFirst;
    }
    if (isInterval(a) && isInterval(b)) {
        const int64_t x = intervalLength(a);
        const int64_t y = intervalLength(b);
        return descending ? y < x : x < y;
    }
    // Swapping the operands, rather than negating the answer, keeps equal values false in both
    // directions, as a sort predicate needs.
    return descending ? b < a : a < b;
}

bool compareSetRows(const std::vector<SetOrderItem>& items, const Row& a, const Row& b) {
    for (const SetOrderItem& item : items) {
        if (item.column >= a.size() || item.column >= b.size())
            sqlError("set operation ORDER BY field is out of range");
        const cvar& x = a[item.column];
        const cvar& y = b[item.column];
        // A tie passes to the next item; rows that tie on every item give false, so neither comes
        // first.
        if (x == y) continue;
        return sortsBefore(x, y, item.descending, item.nullsFirst, item.nullsGiven);
    }
    return false;
}

bool sameKeyValue(const cvar& a, const cvar& b) {
    const bool an = countsAsNull(a), bn = countsAsNull(b);
    // With a null on either side, the values are the same only if both are null.
    if (an || bn) return an == bn;
    return compareForOrder(a, b) == 0;
}

bool sameRow(const Row& a, const Row& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameKeyValue(a[i], b[i])) return false;
    return true;
}

} // namespace vx::rk
