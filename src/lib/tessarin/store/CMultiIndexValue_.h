// The composite key of a multi-value column index (`vx::CMultiIndexValue_`).
#pragma once

#include "vx/CTableIndex_.h"
