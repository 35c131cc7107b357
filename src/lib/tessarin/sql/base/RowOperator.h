// The pull interface of row streams: the rows of a planned query read as far as they are pulled.
#pragma once

#include <cstdint>

#include "sql/base/Binding.h"

namespace vx::rk {

// A stream of joined rows. Every operator of one level writes into the same row, the level's joined row
// (the enclosing levels' columns first): next() places the next row's values and returns true, or
// returns false at the end, after which it is not called again.
class RowOperator {
public:
    virtual ~RowOperator() = default;
    virtual bool next(detail::Row& row) = 0;
    // The consumer takes at most this many more rows: a source reads no further than it needs to.
    virtual void expect(uint64_t rows) { (void)rows; }
};

} // namespace vx::rk
