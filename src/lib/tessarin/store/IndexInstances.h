// The instances of the paged secondary index and of the index handles for one row-id width, made in
// slices that compile side by side: slice VX_INDEX_SLICE of VX_INDEX_SLICES takes the entries of each
// kind list whose position leaves that remainder. CMake generates one source per width and slice that
// defines VX_INDEX_ROW_ID and the two numbers and includes this file (src/lib/tessarin/CMakeLists.txt).
#pragma once

#include <boost/preprocessor/arithmetic/mod.hpp>
#include <boost/preprocessor/comparison/equal.hpp>
#include <boost/preprocessor/control/iif.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>

#include "store/CTableIndexMembers.h"
#include "store/Index.h"

#if !defined(VX_INDEX_ROW_ID) || !defined(VX_INDEX_SLICE) || !defined(VX_INDEX_SLICES)
#error "an index slice names its row-id type, its number and the number of slices"
#endif

// A kind list as a preprocessor sequence, and the instances of its entries that fall in this slice.
#define VX_KIND_AS_SEQUENCE(V) (V)
#define VX_SKIP_KIND(V)
#define VX_KIND_IN_SLICE(r, make, position, V)                                                               \
    BOOST_PP_IIF(BOOST_PP_EQUAL(BOOST_PP_MOD(position, VX_INDEX_SLICES), VX_INDEX_SLICE), make,              \
                 VX_SKIP_KIND)                                                                               \
    (V)
#define VX_MAKE_NUM_INDEX(V) VX_NUM_INDEX_INSTANCES(, VX_INDEX_ROW_ID, V)
#define VX_MAKE_TABLE_INDEX(V) template class CTableIndex_<VX_INDEX_ROW_ID, V>;

namespace vx {

BOOST_PP_SEQ_FOR_EACH_I(VX_KIND_IN_SLICE, VX_MAKE_NUM_INDEX, VX_INDEX_KINDS(VX_KIND_AS_SEQUENCE))
BOOST_PP_SEQ_FOR_EACH_I(VX_KIND_IN_SLICE, VX_MAKE_TABLE_INDEX, VX_TABLE_INDEX_KINDS(VX_KIND_AS_SEQUENCE))

} // namespace vx
