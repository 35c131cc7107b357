// The rows of the movie store's two tables.
#pragma once

#include <tuple>

#include "es/CTable.h"

namespace vx {

// [row id, movie id, information value].
struct Movie : CRow<3> {
    using RowId = unsigned int;
    using Keys = std::tuple<detail::FieldKey<unsigned int, 1>>;
    static constexpr const char* name() { return "Movie"; }
};

// [row id, movie id, frame index, JPEG byte count, JPEG bytes, information value]; the frames of one
// movie form one group of the index, ordered by frame index.
struct Frame : CRow<6> {
    using RowId = unsigned int;
    using Keys = std::tuple<detail::GroupKey<unsigned int, 2, 1>>;
    static constexpr const char* name() { return "Frame"; }
};

} // namespace vx
