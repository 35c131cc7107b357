// The data index of both row-id widths, and its pages.
#include "store/DataIndex.h"

namespace vx {

template class CTable_<unsigned int>::Page<CTable_<unsigned int>::DataRecord>;
template class CTable_<unsigned int>::Index<CTable_<unsigned int>::DataRecord>;
template class CTable_<unsigned int>::DataIndex;
template class CTable_<unsigned long long>::Page<CTable_<unsigned long long>::DataRecord>;
template class CTable_<unsigned long long>::Index<CTable_<unsigned long long>::DataRecord>;
template class CTable_<unsigned long long>::DataIndex;

} // namespace vx
