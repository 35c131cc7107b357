// The secondary index handle (`vx::CTableIndex_`, declared with its public interface) together with the
// table's own definition and the seam of the hashed keys, for the store's code that reaches into them.
#pragma once

#include "store/CTable_.h"
#include "store/IndexHash.h"
#include "vx/CTableIndex_.h"
