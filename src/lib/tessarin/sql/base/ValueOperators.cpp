// The operators of expressions over evaluated SQL values.
#include "sql/base/ValueOperators.h"

namespace vx::rk {

using detail::Row;

uint64_t rowKeyHash(const Row& row, size_t from) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (size_t i = from; i < row.size(); ++i)
        h = (h ^ sqlValueHash(row[i])) * 0x100000001B3ull;
    return h;
}

} // namespace vx::rk
