// Data pages of both row-id widths.
#include "store/Data.h"

namespace vx {

template class CTable_<unsigned int>::Data;
template class CTable_<unsigned long long>::Data;

} // namespace vx
