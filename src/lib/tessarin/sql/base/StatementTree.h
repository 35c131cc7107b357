// The statement tree: the pieces of a statement as the parser reads them, before any name is bound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "sql/base/ParsedExpr.h"
#include "vx/cstr.h"

namespace vx::rk {

struct RowLimit {
    int64_t limit = 0;
    bool hasLimit = false;
    int64_t offset = 0;
};
struct SetOrderItem {
    uint64_t column = 0;
    bool descending = false;
    bool nullsFirst = false;
    bool nullsGiven = false;
};
struct OrderKey {
    bool descending = false;
    bool nullsFirst = false;
    bool nullsGiven = false;
};
// One item of a select list: an expression and its output name.
struct SelectItem {
    ParsedExpr expr;
    cstr name;
    // `*` or `t.*`: expanded against the FROM list.
    bool star = false;
    cstr starTable;
};

} // namespace vx::rk
