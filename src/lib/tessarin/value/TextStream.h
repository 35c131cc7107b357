// A string stream for text that is handed back whole or not at all.
#pragma once

#include <sstream>

#include "vx/cstr.h"

namespace vx::detail {

// A stream keeps what goes wrong inside it (its buffer cannot grow) in its state and carries on, so
// text built through a plain one can come back cut short as if complete. This one raises instead:
// the exception that stopped the buffer (std::bad_alloc) when there is one, else the stream's error.
class CTextStream : public std::ostringstream {
public:
    CTextStream() { exceptions(std::ios::badbit | std::ios::failbit); }

    cstr text() && { return cstr(std::move(*this).str()); }
};

} // namespace vx::detail
