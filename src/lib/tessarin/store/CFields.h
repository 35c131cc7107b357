// The field selection of row reads, traversals and index queries: one flag byte per field number from
// field 0, nonzero meaning selected, and a flag that selects every field.
#pragma once

#include <cstdint>

#include "vx/cvar.h"

namespace vx {

struct CFields {
    CVector<uint8_t> fields;
    bool all = false;

    static CFields allFields() {
        CFields selection;
        selection.all = true;
        return selection;
    }

    bool selected(uint64_t field) const noexcept {
        return all || (field < fields.size() && fields[field] != 0);
    }
};

} // namespace vx
