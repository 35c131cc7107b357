// The secondary index instances, generated from the list of kinds.
#include "store/Index.h"

namespace vx {

using CTable32_ = CTable_<unsigned int>;

#define VX_INSTANTIATE_NUM_INDEX_32(V)                                                                       \
    template class CTable32_::Page<CTable32_::NumRecord<V>>;                                                 \
    template class CTable32_::Index<CTable32_::NumRecord<V>>;                                                \
    template class CTable32_::NumIndex<V>;
VX_INDEX_KINDS_ROW32(VX_INSTANTIATE_NUM_INDEX_32)
#undef VX_INSTANTIATE_NUM_INDEX_32

} // namespace vx
