// The order of SQL values and rows under ORDER BY.
#pragma once

#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/StatementTree.h"
#include "vx/cvar.h"

namespace vx::rk {

// The total order of ORDER BY: nulls by the item's rule, numbers together, text bytewise, then other
// kinds by kind.
int compareForOrder(const cvar& a, const cvar& b);
// Values that grouping, DISTINCT and the set operations treat as one: both null, or equal in the order.
bool sameKeyValue(const cvar& a, const cvar& b);
// Rows that DISTINCT and the set operations treat as one: equal column by column, nulls alike.
bool sameRow(const detail::Row& a, const detail::Row& b);
// One ORDER BY item's verdict on two values: below 0 when a comes first, 0 when neither does. Nulls
// come first when NULLS FIRST is given, else when the item descends.
int compareOrderItem(const cvar& a, const cvar& b, bool descending, bool nullsFirst, bool nullsGiven);
bool sortsBefore(const cvar& a, const cvar& b, bool descending, bool nullsFirst, bool nullsGiven);
// Whether row a comes before row b under the ORDER BY items of a set operation's result.
bool compareSetRows(const std::vector<SetOrderItem>& items, const detail::Row& a, const detail::Row& b);

} // namespace vx::rk
