// The secondary index instances of both row-id widths, generated from the lists of kinds.
#include "store/Index.h"

namespace vx {

using CTable32_ = CTable_<unsigned int>;

#define VX_INSTANTIATE_NUM_INDEX_32(V)                                                                       \
    template class CTable32_::Page<CTable32_::NumRecord<V>>;                                                 \
    template class CTable32_::Index<CTable32_::NumRecord<V>>;                                                \
    template class CTable32_::NumIndex<V>;
VX_INDEX_KINDS_ROW32(VX_INSTANTIATE_NUM_INDEX_32)
#undef VX_INSTANTIATE_NUM_INDEX_32

using CTable64_ = CTable_<unsigned long long>;

#define VX_INSTANTIATE_NUM_INDEX_64(V)                                                                       \
    template class CTable64_::Page<CTable64_::NumRecord<V>>;                                                 \
    template class CTable64_::Index<CTable64_::NumRecord<V>>;                                                \
    template class CTable64_::NumIndex<V>;
VX_INDEX_KINDS_ROW64(VX_INSTANTIATE_NUM_INDEX_64)
#undef VX_INSTANTIATE_NUM_INDEX_64

} // namespace vx
