// The paged secondary index of every stored kind for tables with 32-bit row ids.
#include "store/Index.h"

namespace vx {

using CTable32_ = CTable_<unsigned int>;

#define VX_INSTANTIATE_NUM_INDEX(V)                                                                          \
    template class CTable32_::Page<CTable32_::NumRecord<V>>;                                                 \
    template class CTable32_::Index<CTable32_::NumRecord<V>>;                                                \
    template class CTable32_::NumIndex<V>;
VX_INDEX_KINDS(VX_INSTANTIATE_NUM_INDEX)
#undef VX_INSTANTIATE_NUM_INDEX

} // namespace vx
