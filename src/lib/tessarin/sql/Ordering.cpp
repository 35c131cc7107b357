// LIMIT and OFFSET over finished rows.
#include "sql/SQL.h"

namespace vx::rk {

using detail::Row;

// Trims finished rows in place to the slice that OFFSET and LIMIT select: offset 2 with limit 3
// over ten rows keeps rows 2, 3 and 4.
void SQL::applyLimit(std::vector<Row>& rows, const RowLimit& limit) {
    if (limit.offset == 0 && !limit.hasLimit) return;
    std::vector<Row> kept;
    for (size_t i = size_t(limit.offset); i < rows.size(); ++i) {
        if (limit.hasLimit && kept.size() >= uint64_t(limit.limit)) break;
        kept.push_back(std::move(rows[i]));
    }
    rows = std::move(kept);
}

} // namespace vx::rk
