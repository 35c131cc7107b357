// Secondary index handles of tables with 64-bit row ids, for every integer kind and its composite key.
#include "store/CTableIndexMembers.h"

namespace vx {

#define VX_INSTANTIATE_TABLE_INDEX(T)                                                                        \
    template class CTableIndex_<unsigned long long, T>;                                                      \
    template class CTableIndex_<unsigned long long, CMultiIndexValue_<T>>;
VX_TABLE_INDEX_KINDS(VX_INSTANTIATE_TABLE_INDEX)
#undef VX_INSTANTIATE_TABLE_INDEX

} // namespace vx
