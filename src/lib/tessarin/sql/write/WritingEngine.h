// The engine as its write stage sees it: the run stage's view, with the delivery of the rows that
// RETURNING gives. The engine object implements it.
#pragma once

#include <vector>

#include "sql/base/Binding.h"
#include "sql/run/RunningEngine.h"
#include "vx/cstr.h"

namespace vx::rk {

class WritingEngine : public RunningEngine {
public:
    // Delivers a result row as the engine delivers every result row.
    virtual void deliverRow(detail::Row& row, const std::vector<cstr>& names,
                            const std::vector<cstr>& types) = 0;

protected:
    ~WritingEngine() = default;
};

} // namespace vx::rk
