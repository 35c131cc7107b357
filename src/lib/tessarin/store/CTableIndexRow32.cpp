// Secondary index handles of tables with 32-bit row ids, for every value kind.
#include "store/CTableIndexMembers.h"

namespace vx {

#define VX_INSTANTIATE_TABLE_INDEX(V) template class CTableIndex_<unsigned int, V>;
VX_TABLE_INDEX_KINDS(VX_INSTANTIATE_TABLE_INDEX)
#undef VX_INSTANTIATE_TABLE_INDEX

} // namespace vx
