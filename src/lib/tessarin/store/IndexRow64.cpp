// The paged secondary index of every stored kind for tables with 64-bit row ids.
#include "store/Index.h"

namespace vx {

using CTable64_ = CTable_<unsigned long long>;

#define VX_INSTANTIATE_NUM_INDEX(V)                                                                          \
    template class CTable64_::Page<CTable64_::NumRecord<V>>;                                                 \
    template class CTable64_::Index<CTable64_::NumRecord<V>>;                                                \
    template class CTable64_::NumIndex<V>;
VX_INDEX_KINDS(VX_INSTANTIATE_NUM_INDEX)
#undef VX_INSTANTIATE_NUM_INDEX

} // namespace vx
