// The schema-driven table (`vx::CVarTable`, declared with its public interface) together with the table's
// own definition and the index handles' internals, for the library's code that reaches into them.
#pragma once

#include "store/CTableData_.h"
#include "store/CTableIndex_.h"
#include "vx/CVarTable.h"
